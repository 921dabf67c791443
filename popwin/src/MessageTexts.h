#ifndef TUVK_POPWIN_MESSAGETEXTS_H
#define TUVK_POPWIN_MESSAGETEXTS_H

#include <QString>
#include <Qt>

// The message box's texts, chosen by the code in the low byte of word A
// (not translated).
namespace popwin {

struct MessageText {
  QString text;
  Qt::Alignment alignment;
};

// extra: word B (the tries left for 0xE1); carried: the request's own text
// (code 0xE3). An unknown code gives an empty text.
MessageText messageFor(int code, int extra, const QString& carried);

}  // namespace popwin

#endif
