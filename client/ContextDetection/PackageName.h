#pragma once
// Debian package names as the bank list gives them to the package manager.

#include <string>

// Lower-case letters, digits, '+', '-' and '.', at least two, starting with
// a letter or digit; an architecture suffix ":<arch>" is allowed.
bool IsDebianPackageName(const std::string& strName);
