// The client's own INI format: see the rules in Utility.h's users. Matching is
// by prefix as described below, names and values are never trimmed, and the
// file is rewritten whole on every write.
#include "Utility.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds the first matching entry's value. Lines are read in pieces of at most
// 255 bytes; every piece counts as a line of its own.
bool FindProfileValue(const char* section, const char* key, const std::string& fileName, std::string& value) {
  FILE* fp = fopen(fileName.c_str(), "r");
  if (fp == nullptr) return false;
  const size_t sectionLength = strlen(section);
  bool inSection = false;
  char line[256];
  while (fgets(line, sizeof line, fp) != nullptr) {
    char* lf = strchr(line, '\n');
    if (lf != nullptr) *lf = '\0';
    if (line[0] == '[') {
      inSection = strncmp(line + 1, section, sectionLength) == 0 && line[1 + sectionLength] == ']';
      continue;
    }
    if (!inSection) continue;
    char* eq = strchr(line, '=');
    if (eq == nullptr) continue;
    const size_t nameLength = static_cast<size_t>(eq - line);
    if (strncmp(line, key, nameLength) == 0) {
      value = eq + 1;
      fclose(fp);
      return true;
    }
  }
  fclose(fp);
  return false;
}

// Replaces `target` by `contents` through a temporary file in the same folder:
// a crash leaves either the old or the new file, never a truncated one.
// The file stays as it was when it is not writable or the temporary file
// cannot be made.
bool ReplaceFileContents(const std::string& fileName, const std::string& contents) {
  std::string target = fileName;
  struct stat st;
  bool exists = false;
  if (lstat(fileName.c_str(), &st) == 0) {
    // Write through a symbolic link to the file it names.
    char resolved[PATH_MAX];
    if (S_ISLNK(st.st_mode) && realpath(fileName.c_str(), resolved) != nullptr) target = resolved;
    if (stat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return false;
      exists = true;
    }
  }
  if (exists && access(target.c_str(), W_OK) != 0) return false;

  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string tmpBase = (slash == std::string::npos ? std::string() : folder + "/") + "." +
                              target.substr(slash == std::string::npos ? 0 : slash + 1) + "." +
                              std::to_string(getpid()) + ".";
  // A new file gets 0666 less the umask, as a plain create would give it.
  const mode_t createMode = exists ? (st.st_mode & 07777) : 0666;
  static std::atomic<unsigned> counter{0};
  std::string tmpPath;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmpPath = tmpBase + std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = !exists || fchmod(fd, createMode) == 0;
  if (ok && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keep the owner when root rewrites a user's file; a user who may
    // write another's file but not give it away still gets the write.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  const char* p = contents.data();
  size_t left = contents.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(tmpPath.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(tmpPath.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace

bool CUtility::ReplaceFileContents(const std::string& fileName, const std::string& contents) {
  return ::ReplaceFileContents(fileName, contents);
}

int CUtility::GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                   const std::string& fileName) {
  std::string value;
  if (section == nullptr || key == nullptr || !FindProfileValue(section, key, fileName, value)) return defaultValue;
  return atoi(value.c_str());
}

std::string CUtility::GetPrivateProfileString(const char* section, const char* key, std::string defaultValue,
                                              const std::string& fileName) {
  std::string value;
  if (section == nullptr || key == nullptr || !FindProfileValue(section, key, fileName, value)) return defaultValue;
  return value;
}

void CUtility::WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                                         const std::string& fileName) {
  std::string buffer;
  {
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      buffer = all.str();
    }
  }

  const std::string header = "[" + section + "]";
  const std::string entry = key + "=";

  // Replaces the value of the entry found at k, up to the next line feed.
  auto replaceValue = [&](size_t k) {
    const size_t start = k + entry.size();
    const size_t end = buffer.find('\n', start);
    buffer.replace(start, (end == std::string::npos ? buffer.size() : end) - start, value);
  };

  const size_t p = buffer.find(header);
  if (p == std::string::npos) {
    buffer += header + "\n" + entry + value + "\n";
  } else {
    const size_t q = buffer.find('[', p + 1);
    const size_t k = buffer.find(entry, p);
    if (q == std::string::npos) {
      if (k == std::string::npos)
        buffer += entry + value + "\n";
      else
        replaceValue(k);
    } else if (k == std::string::npos || k >= q) {
      buffer.insert(q, entry + value + "\n");
    } else {
      replaceValue(k);
    }
  }

  ReplaceFileContents(fileName, buffer);
  std::cout << "Configuration written to file: " << fileName << std::endl;
}
