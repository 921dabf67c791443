/*
 * Shows a warning under the dialog's own title, with the fixed text first and the reason on the
 * next line.
 */
#include "SettingsNotSaved.h"

#include "MessageBox.h"

const char kSettingsNotSavedText[] = "设置未保存：无法写入设置文件。";

void ShowSettingsNotSaved(QDialog* dialog, const QString& reason) {
  ShowMessageBox(dialog, QMessageBox::Warning, dialog->windowTitle(),
                 QString::fromUtf8(kSettingsNotSavedText) + QLatin1Char('\n') + reason);
}
