#ifndef TUVK_POPUPPIPENAMES_H
#define TUVK_POPUPPIPENAMES_H

#include "PopupPipePaths.h"

// The pop-up program's names of its build's pipes: it reads requests from
// fifo_namer and writes replies to fifo_namew, so each name means the
// opposite pipe of the key libraries' name (LibraryPipeNames.h). The
// direct-link build defines TUVK_POPUP_DIRECT_LINK. The names live in
// namespace popwin, away from the libraries' globals of the same names.
#ifdef TUVK_LIBRARYPIPENAMES_H
#error "LibraryPipeNames.h and PopupPipeNames.h name the same pipes in opposite roles"
#endif

namespace popwin {

#ifdef TUVK_POPUP_DIRECT_LINK
inline constexpr bool kPopupDirectLinkBuild = true;
#else
inline constexpr bool kPopupDirectLinkBuild = false;
#endif

inline constexpr const char* fifo_namer = popupRequestPipe(kPopupDirectLinkBuild);
inline constexpr const char* fifo_namew = popupReplyPipe(kPopupDirectLinkBuild);

}  // namespace popwin

#endif
