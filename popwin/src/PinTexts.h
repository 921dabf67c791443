#ifndef TUVK_POPWIN_PINTEXTS_H
#define TUVK_POPWIN_PINTEXTS_H

#include <QString>

// The fixed texts of the PIN windows (not translated).
namespace popwin {

// The title of the PIN windows' message boxes.
QString toolName();

QString getUserPinTitle();
QString getUserPinGroupTitle();
QString getUserPinLabel();

QString keyInitTitle();
QString keyInitIntro();
QString pinLabel();           // "USBKey密码："
QString confirmPinLabel();    // "确认密码："
QString keyInitCancelTitle();
QString keyInitCancelText();

QString changePinTitle();
QString changePinTips();
QString oldPinLabel();
QString newPinLabel();

// Rejections of an OK.
QString lengthMessage();
QString oldPinLengthMessage();
QString newPinLengthMessage();
QString mismatchMessage();
QString defaultPinMessage();
QString unusablePinMessage();

}  // namespace popwin

#endif
