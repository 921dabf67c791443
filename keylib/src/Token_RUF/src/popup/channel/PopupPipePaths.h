#ifndef TUVK_POPUPPIPEPATHS_H
#define TUVK_POPUPPIPEPATHS_H

// The pipe pairs of the pop-up channel, named by direction: requests go from
// a key library to the pop-up, replies come back. The plain pop-up serves the
// plain pair, the direct-link pop-up the "_DEZO" pair.

inline constexpr char kPopupRequestPipe[] = "/tmp/tuvk_marovia_fifow";
inline constexpr char kPopupReplyPipe[] = "/tmp/tuvk_marovia_fifor";
inline constexpr char kPopupRequestPipeDezo[] = "/tmp/tuvk_marovia_fifow_DEZO";
inline constexpr char kPopupReplyPipeDezo[] = "/tmp/tuvk_marovia_fifor_DEZO";

// The lock file of the key libraries' conversations with the pop-ups (one
// request and its reply at a time, PopupPipe.h); the pop-up program does not
// use it.
inline constexpr char kPopupConversationLock[] = "/tmp/tuvk_marovia_popup.lock";

constexpr const char* popupRequestPipe(bool directLink) {
  return directLink ? kPopupRequestPipeDezo : kPopupRequestPipe;
}
constexpr const char* popupReplyPipe(bool directLink) { return directLink ? kPopupReplyPipeDezo : kPopupReplyPipe; }

#endif
