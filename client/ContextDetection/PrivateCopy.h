#pragma once
// A private copy of a package for an installer: the program folder is
// writable by the user, so an installer that runs as root (pkexec) must get
// a file that cannot be swapped after its digest was checked.

#include <string>

// Copies strPackage into a new folder that only this user can reach
// (created exclusively, 0700, below $TMPDIR or /tmp) and checks the copy's
// SM3 digest against strDigest. The copy's path, or empty (nothing left
// behind) when the folder or the copy cannot be made or the digest differs.
std::string MakeVerifiedPrivateCopy(const std::string& strPackage, const std::string& strDigest);

// Removes a copy made by MakeVerifiedPrivateCopy and its folder.
void RemovePrivateCopy(const std::string& strCopy);
