/*
 * Holds the dialogs' wording as UTF-8 byte strings, which PinStrengthAccepted decodes with
 * QString::fromUtf8, so this source must stay UTF-8.
 */
#include "PinTexts.h"

namespace pintexts {

const char kIntroduction[] =
    "欢迎使用本行USBKey！请设置您的USBKey密码并牢记。"
    "如果忘记密码，USBKey将无法使用。"
    "密码为6-8位，只能由字母（a-z、A-Z）和数字（0-9）组成，大写字母按小写字母保存。";
// The 6 and 8 here and in kIntroduction are plain text: changing kPinMinLength or kPinMaxLength
// does not change them.
const char kLengthError[] = "密码长度错误，请输入6-8位密码";
const char kMismatch[] = "新密码前后输入不一致，请检查并重新设置";
const char kSameAsOld[] = "新旧密码不能相同，请检查并重新输入";
const char kStrengthHigh[] = "您设置的密码强度为：高";
const char kStrengthMedium[] = "您设置的密码强度为：中";
const char kStrengthFairlyHigh[] = "您设置的密码强度为：较高";
const char kUnusable[] =
    "您设置的密码不可用，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）";
const char kChangeWeak[] =
    "您设置的密码强度为：弱，不能进行修改，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）";
const char kInitWeak[] =
    "您设置的密码过于简单，强度较弱，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）";

const char kChangeTitle[] = "修改USBKey密码";
const char kChangeStrengthTitle[] = "修改该USBKey密码";
const char kInitTitle[] = "设置USBKey初始密码";

}  // namespace pintexts
