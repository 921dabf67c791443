#pragma once
// The end of a death test's child, whose standard error is all its parent
// shows of it.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Ends the child: 0, or 1 with its failures on its standard error.
[[noreturn]] inline void EndDeathTestChild(bool bFailedOtherwise = false) {
  const testing::TestResult* pResult = testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < pResult->total_part_count(); ++i) {
    const testing::TestPartResult& part = pResult->GetTestPartResult(i);
    if (part.failed())
      g_printerr("%s:%d: %s\n", part.file_name() != nullptr ? part.file_name() : "", part.line_number(),
                 part.message());
  }
  exit(testing::Test::HasFailure() || bFailedOtherwise ? 1 : 0);
}
