/*
 * Keeps one program-wide build in a function-local static, so the default exists whenever either
 * accessor first runs.
 */
#include "PopupBuild.h"

#include "PopupPipePaths.h"

namespace popwin {

namespace {

PopupBuild& current() {
  static PopupBuild build{"TUVKMAROVIAPopWin", kPopupRequestPipe, kPopupReplyPipe, false};
  return build;
}

}  // namespace

const PopupBuild& popupBuild() { return current(); }

void setPopupBuild(const PopupBuild& build) { current() = build; }

}  // namespace popwin
