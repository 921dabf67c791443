#pragma once
// The installed client package's version as the About window and the bank
// pages show it: the package manager's answer without blanks, empty when the
// package cannot be found.

#include <string>

std::string InstalledSetupVersion();
