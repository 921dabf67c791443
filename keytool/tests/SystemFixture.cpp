#include "SystemFixture.h"

#include <filesystem>

#include <sys/stat.h>

#include <cstdlib>

namespace keytooltest {

SystemFixture::SystemFixture() : bin_(dir_.file("bin")), log_(dir_.file("runs.log")) {
  mkdir(bin_.c_str(), 0755);
  testsupport::WriteAll(log_, "");
  opt_.emplace("/opt");
  const char* path = getenv("PATH");
  path_.emplace("PATH", (bin_ + ":" + (path ? path : "/usr/bin:/bin")).c_str());
  ok_ = opt_->ok();
}

bool SystemFixture::SetOsRelease(const std::string& text) {
  const std::string fixture = dir_.file("os-release");
  testsupport::WriteAll(fixture, text);
  osRelease_.reset();
  // /etc/os-release is a link on Debian; the binding lands on its target.
  osRelease_.emplace(fixture, "/etc/os-release", false);
  return osRelease_->ok();
}

void SystemFixture::StandIn(const std::string& path, const std::string& body) {
  const std::string file = path.find('/') == std::string::npos ? bin_ + "/" + path : path;
  const std::string folder = file.substr(0, file.rfind('/'));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  testsupport::MoveInWhole(file, "#!/bin/sh\necho \"${0##*/} $*\" >> '" + log_ + "'\n" + body + "\n", 0755);
}

}  // namespace keytooltest
