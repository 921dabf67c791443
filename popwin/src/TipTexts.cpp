/*
 * Builds the HTML of two window tips from fixed UTF-8 texts. Each tip ends up with the same block
 * of button hints and picture, and pressKeyTipHtml puts a paragraph chosen by number in front of
 * it.
 */
#include "TipTexts.h"

#include "TextFormat.h"

namespace popwin {

namespace {

const char* const kKey = kKeyWord;
const char* const kPin = kPinWord;

// The arguments must keep the order of the placeholders, one %d and then five %s, as nothing
// checks them here. The filled text has to fit formatText's 1024-byte buffer or it is cut.
QString triesParagraph(int tries) {
  return formatText("<p><font size=3>尊敬的客户,您还有%d次尝试输入%s%s的机会，请确认您输入的%s%s为正确的%s！</font></p>",
                    tries, kKey, kPin, kKey, kPin, kPin);
}

QString changeParagraph() { return formatText("<p><font size=3>您将要修改%s%s</font></p>", kKey, kPin); }

// What both windows show below their first paragraph: the key's two
// buttons and its picture.
QString buttonsAndPicture() {
  QString html = QString::fromUtf8(
      "<ul>"
      "<li><font size=3>如果正确请点击USBKey的<b>“确认”</b>按键</font></li>"
      "<li><font size=3>如有疑问请点击USBKey的<b>“取消”</b>按键</font></li>"
      "</ul><hr></hr><hr></hr>");
  // HTML folds plain spaces, so non-breaking ones indent the picture.
  for (int i = 0; i < 30; ++i) html += "&nbsp;";
  html += "<img src=\":/res/UkeyPic.png\"/>";
  return html;
}

}  // namespace

QString pressKeyTipHtml(int paragraph, int tries) {
  QString html;
  if (paragraph == 0) html = triesParagraph(tries);
  if (paragraph == 1) html = changeParagraph();
  return html + buttonsAndPicture();
}

QString confirmTradeTipHtml() {
  return QString::fromUtf8("<p><font size=3>尊敬的客户,请核对USBKey屏幕中显示的信息是否正确。</font></p>") +
         buttonsAndPicture() +
         QString::fromUtf8(
             "<p><font size=3><b>温馨提示：</b></font></p><ul>"
             "<li><font size=3>您可以通过USBKey上的“上翻”、“下翻”按键翻页阅读交易信息。</font></li>"
             "</ul>");
}

}  // namespace popwin
