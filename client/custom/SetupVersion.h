#pragma once
// The installed client package's version as the update check, the About
// window and the bank pages use it: dpkg's status answer for the package
// "harbrow" + the bank code, read from its first "Version", blanks removed;
// empty when the package cannot be found.

#include <string>

// The version in a status text: after the first "Version" anywhere, the
// text from the next ":" up to the next line feed, without blanks. Empty
// when one of the three is missing.
std::string SetupVersionFromStatus(const std::string& strStatus);

std::string InstalledSetupVersion();
