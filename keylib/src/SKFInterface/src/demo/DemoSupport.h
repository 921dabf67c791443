#ifndef TUVK_DEMOSUPPORT_H
#define TUVK_DEMOSUPPORT_H

// What the self-test and the request flow share inside the library.

#include <string>
#include <vector>

#include "skf.h"

namespace demo {

// "{8-4-4-4-12}" lower-case hex digits of 16 random bytes; empty when the
// generator fails.
std::string RandomContainerName();
// The bytes of a hex text of the built-in material.
std::vector<unsigned char> Material(const char* hex);
// The serial text of the device information.
std::string SerialOf(const DEVINFO& info);

}  // namespace demo

#endif
