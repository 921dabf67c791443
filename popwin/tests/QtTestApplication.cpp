// One QApplication on the offscreen platform for the in-process window
// tests, and an empty /usr/local laid over the machine's, so the tests can
// write the pop-up's language file without touching the machine. Both are
// made before the application starts any thread.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "TestSupport.h"

namespace {

class QtTestApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<testsupport::ScopedEmptyFolder>("/usr/local");
    ASSERT_TRUE(folder_->ok()) << "cannot lay an empty folder over /usr/local";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "popwin_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<testsupport::ScopedEmptyFolder> folder_;
  std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

}  // namespace
