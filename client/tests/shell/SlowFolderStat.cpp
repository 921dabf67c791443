/*
 * Defines stat, lstat and statx in the program itself, so that calls bound to them pass through
 * here first. Each compares its path with a small table, sleeps on a match, then forwards to the
 * next definition in the library search order. The table is guarded by its atomic count, which is
 * zero while the table is rewritten.
 */
#include "SlowFolderStat.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kMaxFolders = 4;
// Written only while g_nFolders is 0.
char g_szFolders[kMaxFolders][4096];
std::atomic<int> g_nFolders{0};
std::atomic<int> g_nDelayUs{0};
std::atomic<int> g_nSlowed{0};

// The match is on the literal text: with "/a/b" watched, "/a/b/" or a path relative to nDir is not
// slowed.
void SlowIfWatched(const char* pszPath) {
  const int nFolders = g_nFolders.load();
  if (pszPath == nullptr || nFolders == 0) return;
  for (int i = 0; i < nFolders; ++i)
    if (strcmp(pszPath, g_szFolders[i]) == 0) {
      ++g_nSlowed;
      usleep(static_cast<useconds_t>(g_nDelayUs.load()));
      return;
    }
}

template <typename Fn>
Fn Next(const char* pszName) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

}  // namespace

// The count goes to 0 first and is set last, so a look-up that sees it nonzero also sees the new
// paths and delay.
void SlowFolderStats(const std::vector<std::string>& vecFolders, int nMs) {
  g_nFolders = 0;
  int n = 0;
  // Folders past the fourth, or too long for a slot with its terminator, are skipped.
  for (const std::string& strFolder : vecFolders)
    if (n < kMaxFolders && strFolder.size() < sizeof(g_szFolders[0])) strcpy(g_szFolders[n++], strFolder.c_str());
  g_nDelayUs = nMs * 1000;
  g_nFolders = n;
}

int SlowedFolderStats() { return g_nSlowed.load(); }

extern "C" {

int statx(int nDir, const char* pszPath, int nFlags, unsigned int nMask, struct statx* pBuf) noexcept {
  // Resolved once, on the first call; RTLD_NEXT skips this definition, which would otherwise call
  // itself.
  static const auto pfn = Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  SlowIfWatched(pszPath);
  return pfn(nDir, pszPath, nFlags, nMask, pBuf);
}

int stat(const char* pszPath, struct stat* pBuf) noexcept {
  static const auto pfn = Next<int (*)(const char*, struct stat*)>("stat");
  SlowIfWatched(pszPath);
  return pfn(pszPath, pBuf);
}

int lstat(const char* pszPath, struct stat* pBuf) noexcept {
  static const auto pfn = Next<int (*)(const char*, struct stat*)>("lstat");
  SlowIfWatched(pszPath);
  return pfn(pszPath, pBuf);
}

}  // extern "C"
