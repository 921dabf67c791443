/*
 * Turns a message code into a ready text and its alignment. One switch picks the case, and the
 * wording takes in the shared key and PIN words, the length limits or the counts. Nothing is
 * stored between calls, so the result depends on the arguments alone.
 */
#include "MessageTexts.h"

#include "PopupRecords.h"
#include "TextFormat.h"

namespace popwin {

namespace {

const char* const kKey = kKeyWord;
const char* const kPin = kPinWord;
// Wrong PINs in a row after which the key locks itself.
const int kLockAfter = 6;

const Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;
const Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

// The code has to arrive as 0 to 255: a sign-extended 0xE1 would be -31 and end in the default
// case.
MessageText messageFor(int code, int extra, const QString& carried) {
  switch (code) {
    case 1:
      return {formatText("未检测到%s，请插入%s！", kKey, kKey), kCentred};
    case 2:
      return {formatText("%s%s修改失败，请重试！", kKey, kPin), kLeft};
    case 3:
      return {formatText("%s%s修改成功，请牢记！\r\n%s%s若连续输错%d次将会被锁定，需到网点进行处理", kKey, kPin, kKey, kPin,
                     kLockAfter),
              kLeft};
    case 4:
      return {QString::fromUtf8("操作超时"), kCentred};
    case 5:
      return {QString::fromUtf8("取消操作"), kCentred};
    case 6:
      return {formatText("%s%s设置成功，请牢记！\r\n%s%s若连续输错%d次将会被锁定，需到网点进行处理", kKey, kPin, kKey, kPin,
                     code),
              kLeft};
    case 7:
      return {formatText("%s新%s长度为%d-%d位字符,建议包含字母,数字及符号。", kKey, kPin, static_cast<int>(kPinMinLength),
                     static_cast<int>(kPinMaxLength)),
              kLeft};
    case 0xE1:
      // With extra 2 the text promises two more tries; 0 means none are left, so the locked text
      // with its limit of 6 follows.
      if (extra != 0) return {formatText("%s%s输入有误，还有%d次机会，请核对后重新输入。", kKey, kPin, extra), kLeft};
      return {formatText("%s%s连续输错%d次已被锁定，需要到网点进行处理。", kKey, kPin, kLockAfter), kLeft};
    case 0xE2:
      return {formatText("%s%s为初始%s，请在管理工具中修改初始密码后使用。", kKey, kPin, kPin), kLeft};
    case 0xE3:
      return {carried, kLeft};
    default:
      return {QString(), kLeft};
  }
}

}  // namespace popwin
