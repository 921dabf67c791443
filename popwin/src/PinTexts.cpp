/*
 * Builds the PIN windows' titles, labels and messages anew on each call. Where a text inserts the
 * key word, the PIN word or a length limit, it takes them from shared constants. The arguments of
 * formatText fill the placeholders in order, so a reworded sentence may need its argument list
 * changed with it.
 */
#include "PinTexts.h"

#include "PopupRecords.h"
#include "TextFormat.h"

namespace popwin {

namespace {

const char* const kKey = kKeyWord;
const char* const kPin = kPinWord;
// Kept as UTF-8 bytes because it serves both as a %s argument and as the source of toolName.
const char kTool[] = "Marovia证书管理工具（Tuvk）";
const int kMin = static_cast<int>(kPinMinLength);
const int kMax = static_cast<int>(kPinMaxLength);

}  // namespace

QString toolName() { return QString::fromUtf8(kTool); }

QString getUserPinTitle() { return formatText("验证%s%s", kKey, kPin); }
QString getUserPinGroupTitle() { return formatText("现在需要验证您的%s%s", kKey, kPin); }
QString getUserPinLabel() { return formatText("%s%s：", kKey, kPin); }

QString keyInitTitle() { return formatText("设置%s%s", kKey, kPin); }
QString keyInitIntro() {
  return formatText("  欢迎使用%s，请设置%s%s并牢记。\r\n  %s%s长度为%d-%d个字符,建议包含字母,数字及符号。", kTool, kKey,
                kPin, kKey, kPin, kMin, kMax);
}
QString pinLabel() { return formatText("%s%s：", kKey, kPin); }
QString confirmPinLabel() { return formatText("确认%s：", kPin); }
QString keyInitCancelTitle() { return QString::fromUtf8("温馨提示"); }
QString keyInitCancelText() {
  // OK leaves the PIN unset and Cancel goes on with the setting, which matches confirmLeaving
  // returning true for OK.
  return formatText("您尚未设置%s%s，%s无法正常使用。如果点击“确定”将在下次插入%s后进行%s%s设置，点击“取消”将继续设置。",
                kKey, kPin, kKey, kKey, kKey, kPin);
}

// A fixed text: a change to the key or PIN word does not reach it.
QString changePinTitle() { return QString::fromUtf8("修改USBKey密码"); }
QString changePinTips() { return formatText("    %s%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax); }
QString oldPinLabel() { return formatText("原%s%s：", kKey, kPin); }
QString newPinLabel() { return formatText("新%s%s：", kKey, kPin); }

QString lengthMessage() { return formatText("%s%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax); }
QString oldPinLengthMessage() {
  return formatText("%s原%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax);
}
QString newPinLengthMessage() {
  return formatText("%s新%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax);
}
QString mismatchMessage() { return formatText("两次输入的%s%s不一致，请重新设置", kKey, kPin); }
QString defaultPinMessage() { return formatText("修改%s不能为初始%s", kPin, kPin); }
QString unusablePinMessage() {
  // The second sentence names only the PIN, hence three words before the two limits.
  return formatText("新%s%s不可用，请重新输入。新%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kPin, kMin,
                kMax);
}

}  // namespace popwin
