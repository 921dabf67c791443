#include <gtest/gtest.h>

#include "LibraryPipeNames.h"

namespace {

TEST(LibraryPipeNamesTest, TheLibraryWritesFifowAndReadsFifor) {
  EXPECT_STREQ(fifo_namew, "/tmp/tuvk_marovia_fifow");
  EXPECT_STREQ(fifo_namer, "/tmp/tuvk_marovia_fifor");
  EXPECT_STREQ(fifo_namew_DEZO, "/tmp/tuvk_marovia_fifow_DEZO");
  EXPECT_STREQ(fifo_namer_DEZO, "/tmp/tuvk_marovia_fifor_DEZO");
  for (bool directLink : {false, true}) {
    EXPECT_STREQ(popupRequestPipe(directLink), directLink ? fifo_namew_DEZO : fifo_namew);
    EXPECT_STREQ(popupReplyPipe(directLink), directLink ? fifo_namer_DEZO : fifo_namer);
  }
}

}  // namespace
