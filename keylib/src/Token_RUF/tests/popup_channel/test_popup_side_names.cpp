// Built once per pop-up build: the pop-up reads requests from fifo_namer and
// writes replies to fifo_namew, the key libraries' fifow and fifor pipes.
#include <gtest/gtest.h>

#include <string>

#include "PopupPipeNames.h"

namespace {

using popwin::fifo_namer;
using popwin::fifo_namew;
using popwin::kPopupDirectLinkBuild;

TEST(PopupSidePipeNamesTest, TheBuildReadsTheRequestPipeAndWritesTheReplyPipe) {
#ifdef TUVK_POPUP_DIRECT_LINK
  EXPECT_TRUE(kPopupDirectLinkBuild);
  EXPECT_STREQ(fifo_namer, "/tmp/tuvk_marovia_fifow_DEZO");
  EXPECT_STREQ(fifo_namew, "/tmp/tuvk_marovia_fifor_DEZO");
  EXPECT_STREQ(popupRequestPipe(kPopupDirectLinkBuild), "/tmp/tuvk_marovia_fifow_DEZO");
  EXPECT_STREQ(popupReplyPipe(kPopupDirectLinkBuild), "/tmp/tuvk_marovia_fifor_DEZO");
#else
  EXPECT_FALSE(kPopupDirectLinkBuild);
  EXPECT_STREQ(fifo_namer, "/tmp/tuvk_marovia_fifow");
  EXPECT_STREQ(fifo_namew, "/tmp/tuvk_marovia_fifor");
  EXPECT_STREQ(popupRequestPipe(kPopupDirectLinkBuild), "/tmp/tuvk_marovia_fifow");
  EXPECT_STREQ(popupReplyPipe(kPopupDirectLinkBuild), "/tmp/tuvk_marovia_fifor");
#endif
}

}  // namespace

// The library's names of the same pipes live in the global namespace; the
// pop-up's stay apart from them.
const char* fifo_namer = "the library's name";
static_assert(sizeof(::fifo_namer) != 0);
