#ifndef TUVK_LIBRARYPIPENAMES_H
#define TUVK_LIBRARYPIPENAMES_H

#include "PopupPipePaths.h"

// The key libraries' names of the pipes: they write fifo_namew and read
// fifo_namer. The pop-up program names the same pipes the other way round
// (PopupPipeNames.h); a source includes one of the two.
#ifdef TUVK_POPUPPIPENAMES_H
#error "LibraryPipeNames.h and PopupPipeNames.h name the same pipes in opposite roles"
#endif

inline constexpr const char* fifo_namew = kPopupRequestPipe;
inline constexpr const char* fifo_namer = kPopupReplyPipe;
inline constexpr const char* fifo_namew_DEZO = kPopupRequestPipeDezo;
inline constexpr const char* fifo_namer_DEZO = kPopupReplyPipeDezo;

#endif
