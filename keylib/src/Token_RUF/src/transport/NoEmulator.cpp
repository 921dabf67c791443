#include "KeySource.h"
#include "ScsiPort.h"

// Release builds leave the emulated transport out.
std::unique_ptr<KeySource> makeEmulatedKeySource(const std::string&) { return nullptr; }
std::unique_ptr<ScsiPort> openEmulatedScsiPort(const std::string&) { return nullptr; }
