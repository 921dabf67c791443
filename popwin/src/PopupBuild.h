#ifndef TUVK_POPWIN_POPUPBUILD_H
#define TUVK_POPWIN_POPUPBUILD_H

namespace popwin {

// What tells the two pop-up programs apart. Both link one library; each
// program's main sets its own build before anything else runs.
struct PopupBuild {
  const char* programName;
  const char* requestPipe;  // the pipe the program reads
  const char* replyPipe;    // the pipe the program writes
  bool directLink;          // PIN entry answers the PIN characters, not the PIN block
};

// The plain build until setPopupBuild says otherwise.
const PopupBuild& popupBuild();
void setPopupBuild(const PopupBuild& build);

}  // namespace popwin

#endif
