#include "PinTexts.h"

#include <cstdio>

#include "PopupRecords.h"

namespace popwin {

namespace {

const char kKey[] = "USBKey";
const char kPin[] = "密码";
const char kTool[] = "Marovia证书管理工具（Tuvk）";
const int kMin = static_cast<int>(kPinMinLength);
const int kMax = static_cast<int>(kPinMaxLength);

// The formats are 8-bit text filled at run time and read as UTF-8.
template <typename... Args>
QString format(const char* text, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, text, args...);
  return QString::fromUtf8(buffer);
}

}  // namespace

QString toolName() { return QString::fromUtf8(kTool); }

QString getUserPinTitle() { return format("验证%s%s", kKey, kPin); }
QString getUserPinGroupTitle() { return format("现在需要验证您的%s%s", kKey, kPin); }
QString getUserPinLabel() { return format("%s%s：", kKey, kPin); }

QString keyInitTitle() { return format("设置%s%s", kKey, kPin); }
QString keyInitIntro() {
  return format("  欢迎使用%s，请设置%s%s并牢记。\r\n  %s%s长度为%d-%d个字符,建议包含字母,数字及符号。", kTool, kKey,
                kPin, kKey, kPin, kMin, kMax);
}
QString pinLabel() { return format("%s%s：", kKey, kPin); }
QString confirmPinLabel() { return format("确认%s：", kPin); }
QString keyInitCancelTitle() { return QString::fromUtf8("温馨提示"); }
QString keyInitCancelText() {
  return format("您尚未设置%s%s，%s无法正常使用。如果点击“确定”将在下次插入%s后进行%s%s设置，点击“取消”将继续设置。",
                kKey, kPin, kKey, kKey, kKey, kPin);
}

QString changePinTitle() { return QString::fromUtf8("修改USBKey密码"); }
QString changePinTips() { return format("    %s%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax); }
QString oldPinLabel() { return format("原%s%s：", kKey, kPin); }
QString newPinLabel() { return format("新%s%s：", kKey, kPin); }

QString lengthMessage() { return format("%s%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax); }
QString oldPinLengthMessage() {
  return format("%s原%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax);
}
QString newPinLengthMessage() {
  return format("%s新%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kMin, kMax);
}
QString mismatchMessage() { return format("两次输入的%s%s不一致，请重新设置", kKey, kPin); }
QString defaultPinMessage() { return format("修改%s不能为初始%s", kPin, kPin); }
QString unusablePinMessage() {
  return format("新%s%s不可用，请重新输入。新%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, kPin, kMin,
                kMax);
}

}  // namespace popwin
