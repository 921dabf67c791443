// The key tool's message boxes: modal, one button "确定".
#ifndef TUVK_KEYTOOL_MESSAGE_BOX_H
#define TUVK_KEYTOOL_MESSAGE_BOX_H

#include <QMessageBox>
#include <QString>

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text);

#endif
