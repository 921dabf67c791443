#include "SkfExport.h"

namespace skf {

namespace {
std::recursive_mutex g_moduleLock;
}

std::recursive_mutex& ModuleLock() { return g_moduleLock; }

namespace {
thread_local int t_depth = 0;
}

void ModuleLockHold::lock() {
  g_moduleLock.lock();
  ++t_depth;
}

void ModuleLockHold::unlock() {
  --t_depth;
  g_moduleLock.unlock();
}

int ModuleLockHold::depth() { return t_depth; }

}  // namespace skf
