// The message of a settings dialog whose choice could not be written: the
// dialog stays open, so the user can try again or cancel.
#ifndef TUVK_KEYTOOL_SETTINGS_NOT_SAVED_H
#define TUVK_KEYTOOL_SETTINGS_NOT_SAVED_H

#include <QDialog>
#include <QString>

extern const char kSettingsNotSavedText[];  // the message's first line

// `reason` names the file and why it could not be written.
void ShowSettingsNotSaved(QDialog* dialog, const QString& reason);

#endif
