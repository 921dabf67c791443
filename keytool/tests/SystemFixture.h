// The system check's surroundings for a test: an /etc/os-release of the
// test's own, an empty /opt, and logging stand-ins for apt, dpkg-query and
// browser programs first on PATH. All in the test's own mount namespace.
#ifndef TUVK_KEYTOOL_TESTS_SYSTEM_FIXTURE_H
#define TUVK_KEYTOOL_TESTS_SYSTEM_FIXTURE_H

#include <optional>
#include <string>

#include "TestSupport.h"

namespace keytooltest {

class SystemFixture {
public:
  SystemFixture();
  bool ok() const { return ok_; }

  // Shows `text` as /etc/os-release.
  bool SetOsRelease(const std::string& text);
  // A stand-in program at `path` (a bare name goes into the PATH folder)
  // that logs "<name> <arguments>" and then runs the shell `body`.
  void StandIn(const std::string& path, const std::string& body);
  // The logged runs, one a line, in order.
  std::string Log() const { return testsupport::ReadAll(log_); }
  const testsupport::ScratchDir& dir() const { return dir_; }

private:
  testsupport::ScratchDir dir_{"tuvk-system"};
  std::string bin_;
  std::string log_;
  std::optional<testsupport::ScopedMount> opt_;
  std::optional<testsupport::ScopedMount> osRelease_;
  std::optional<testsupport::ScopedEnv> path_;
  bool ok_ = false;
};

}  // namespace keytooltest

#endif
