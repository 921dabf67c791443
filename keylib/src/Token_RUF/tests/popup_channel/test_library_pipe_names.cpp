/*
 * Fixes the library's four pipe names as literals: requests go out on fifow, replies come in on
 * fifor, and passing true to popupRequestPipe or popupReplyPipe selects the _DEZO pair.
 */
#include <gtest/gtest.h>

#include "LibraryPipeNames.h"

namespace {

TEST(LibraryPipeNamesTest, TheLibraryWritesFifowAndReadsFifor) {
  EXPECT_STREQ(fifo_namew, "/tmp/tuvk_marovia_fifow");
  EXPECT_STREQ(fifo_namer, "/tmp/tuvk_marovia_fifor");
  EXPECT_STREQ(fifo_namew_DEZO, "/tmp/tuvk_marovia_fifow_DEZO");
  EXPECT_STREQ(fifo_namer_DEZO, "/tmp/tuvk_marovia_fifor_DEZO");
  EXPECT_STREQ(popupRequestPipe(false), "/tmp/tuvk_marovia_fifow");
  EXPECT_STREQ(popupReplyPipe(false), "/tmp/tuvk_marovia_fifor");
  EXPECT_STREQ(popupRequestPipe(true), "/tmp/tuvk_marovia_fifow_DEZO");
  EXPECT_STREQ(popupReplyPipe(true), "/tmp/tuvk_marovia_fifor_DEZO");
}

}  // namespace
