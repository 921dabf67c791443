// A test suite whose SetUpTestSuite failed has every case marked skipped
// by GoogleTest, and ctest's rule for discovered cases turns a "[  SKIPPED ]"
// line into a skip, whatever the exit code. Linked into every test program:
// once such a case starts, the program ends as a failure before any
// "skipped" is printed (the set-up's own failure message is already out).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

class SetUpFailureEndsTheRun : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
        std::printf("[  FAILED  ] %s.%s: the suite's set-up failed\n", info.test_suite_name(), info.name());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
};

const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SetUpFailureEndsTheRun);
    return true;
}();

}  // namespace
