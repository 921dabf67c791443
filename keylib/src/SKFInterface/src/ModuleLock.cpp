#include "SkfExport.h"

namespace skf {

namespace {
std::recursive_mutex g_moduleLock;
}

std::recursive_mutex& ModuleLock() { return g_moduleLock; }

}  // namespace skf
