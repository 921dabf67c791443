#pragma once
// Replacing a whole file so that a crash or a concurrent writer leaves the
// old contents or the new, never a mix or a truncated file.

#include <string>

// Writes contents to a temporary file beside fileName and renames it over
// fileName (a symbolic link is followed to the file it names). false, and
// the file as it was, when that fails.
bool ReplaceFileContents(const std::string& fileName, const std::string& contents);
