#ifndef TUVK_POPWIN_TIPTEXTS_H
#define TUVK_POPWIN_TIPTEXTS_H

#include <QString>

// The fixed HTML of the press-the-key tip and the transaction confirmation
// window (not translated).
namespace popwin {

// The press-the-key tip: byte 1 of the request chooses the paragraph
// (0: tries left, 1: PIN change, anything else: none).
QString pressKeyTipHtml(int paragraph, int tries);
// The confirmation window's tip.
QString confirmTradeTipHtml();

}  // namespace popwin

#endif
