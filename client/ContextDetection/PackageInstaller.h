#pragma once
// Runs the desktop's package installer on a private copy of a package whose
// digest is checked on that copy: the program folder is writable by the
// user, and a root installer must not get a file swapped after its check.

#include <string>

enum class InstallOutcome {
  kRan,            // the installer ran (its own success is not judged here)
  kNotStarted,     // the installer program could not be started
  kCopyRejected,   // no private copy, or the copy's digest is not strDigest
};

// Copies strPackage into a new folder that only this user can reach
// (created exclusively, 0700), checks the copy's SM3 digest against
// strDigest and, when it matches, runs on Kylin `pkexec dpkg -i <copy>`,
// elsewhere `deepin-deb-installer <copy>`, waiting for it to end. The copy
// is removed afterwards. strInstaller receives the program's name.
InstallOutcome InstallVerifiedCopy(const std::string& strPackage, const std::string& strDigest,
                                   std::string& strInstaller);
