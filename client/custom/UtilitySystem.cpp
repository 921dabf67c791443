// Operating-system tag, bank-list file name, network identity and file and
// folder helpers.
#include "Utility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ClientDefine.h"

std::string CUtility::getCurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; other
    // errors, such as a deleted current directory, end in an empty string.
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  perror("获取当前目录失败");
  return std::string();
}

std::string CUtility::getOstype() {
  // First line of /etc/issue, at most 255 bytes.
  FILE* fp = fopen("/etc/issue", "r");
  if (fp == nullptr) return "null";
  char line[256] = {0};
  const bool got = fgets(line, sizeof line, fp) != nullptr;
  fclose(fp);
  if (!got || line[0] == '\0') return "null";

  std::string text(line);
  // Only ASCII letters are lowered, so the searches below ignore case without depending on the
  // locale.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The first match decides, so the order matters when a line holds several names: one with both
  // "kylin" and "uos" is tagged kylin.
  if (text.find("uniontech os") != std::string::npos) return "uos-arm64";
  if (text.find("kylin") != std::string::npos) return "kylin-arm64";
  if (text.find("deepin") != std::string::npos) return "deepin-arm64";
  if (text.find("uos") != std::string::npos) return "uos-arm64";
  return "null";
}

// A tag not listed here, such as "deepin-arm64" or "null", gets the base name with ".xml" and no
// system part. "uos-arm64" adds "_uos_arm64" before the extension.
std::string CUtility::GetBankListNameForTag(const std::string& strOsType) {
  std::string name = BANK_LIST_BASENAME;
  if (strOsType == "uos-x86_64")
    name += "_uos_amd64";
  else if (strOsType == "uos-arm64")
    name += "_uos_arm64";
  else if (strOsType == "kylin-x86_64")
    name += "_kylin_amd64";
  else if (strOsType == "kylin-arm64")
    name += "_kylin_arm64";
  return name + ".xml";
}

std::string CUtility::GetBankListName() { return GetBankListNameForTag(getOstype()); }

// Returns the first IPv4 address in the system's order on an interface other than "lo", or an
// empty string when there is none. With several network cards the result depends on that order.
std::string CUtility::GetLocalIP() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string result;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (it->ifa_name != nullptr && strcmp(it->ifa_name, "lo") == 0) continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      result = text;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

namespace {

// Hardware addresses of the link-layer entries, in the system's order.
template <typename Visit>
void ForEachMac(bool skipLoopback, Visit visit) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (skipLoopback && it->ifa_name != nullptr && strcmp(it->ifa_name, "lo") == 0) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    unsigned char mac[6] = {0};
    // Hardware addresses vary in length: a shorter one is padded with zeros at the end, a longer
    // one cut to six bytes.
    memcpy(mac, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
    if (!visit(mac)) break;
  }
  freeifaddrs(list);
}

}  // namespace

std::string CUtility::GetLocalMacAddress() {
  std::string result;
  ForEachMac(true, [&](const unsigned char* m) {
    // Six pairs of digits, five dashes and the terminating zero make 18.
    char text[18];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    result = text;
    // Returning false stops the walk, so the first address other than loopback's is the result.
    return false;
  });
  return result;
}

std::string CUtility::GetAllMacAddresses() {
  std::string result;
  // Loopback is included here, so its address normally appears as 000000000000 among the
  // comma-separated entries.
  ForEachMac(false, [&](const unsigned char* m) {
    char text[13];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!result.empty()) result += ",";
    result += text;
    return true;
  });
  return result;
}

// Follows symbolic links and accepts regular files only; a folder or a dangling link gives false.
bool CUtility::IsFileExist(const char* pszFileName) {
  struct stat st;
  return pszFileName != nullptr && stat(pszFileName, &st) == 0 && S_ISREG(st.st_mode);
}

// Deletes depth first, since rmdir() needs an empty folder. The first failed deletion stops the
// work and is passed up through the recursion; what was deleted before it stays deleted.
bool CUtility::DeleteDirFile(const std::string& strDir) {
  DIR* dir = opendir(strDir.c_str());
  if (dir == nullptr) {
    std::cerr << "Failed to open directory: " << strDir << std::endl;
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = strDir + "/" + entry->d_name;
    struct stat st;
    // lstat() does not follow links, so a link to a folder is itself unlinked and the folder's
    // contents are left alone.
    if (lstat(path.c_str(), &st) != 0) {
      std::cout << "Failed to get file information: " << path << std::endl;
      // An entry that vanished meanwhile is no obstacle; if it still exists, the rmdir() below
      // fails and reports it.
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!DeleteDirFile(path)) {
        ok = false;
        break;
      }
    } else if (unlink(path.c_str()) != 0) {
      std::cout << "Failed to delete file: " << path << std::endl;
      ok = false;
      break;
    }
  }
  closedir(dir);
  if (!ok) return false;
  if (rmdir(strDir.c_str()) != 0) {
    std::cerr << "Failed to remove directory: " << strDir << std::endl;
    return false;
  }
  std::cout << "Directory deleted successfully: " << strDir << std::endl;
  return true;
}

int CUtility::copy_file(const char* source, const char* destination) {
  FILE* in = fopen(source, "rb");
  if (in == nullptr) {
    fprintf(stderr, "无法打开源文件 '%s': %s\n", source, strerror(errno));
    return -1;
  }
  // Opening for writing empties an existing destination, so from here on a failure costs its old
  // contents. A source that cannot be opened leaves it untouched.
  FILE* out = fopen(destination, "wb");
  if (out == nullptr) {
    fprintf(stderr, "无法创建目标文件 '%s': %s\n", destination, strerror(errno));
    fclose(in);
    return -1;
  }
  char block[4096];
  bool ok = true;
  for (;;) {
    const size_t n = fread(block, 1, sizeof block, in);
    if (n > 0 && fwrite(block, 1, n, out) != n) {
      fprintf(stderr, "写入目标文件失败 '%s': %s\n", destination, strerror(errno));
      ok = false;
      break;
    }
    // A short read means either the end or an error, and ferror() tells which. For 5000 bytes the
    // reads give 4096 and then 904, and the second ends the loop.
    if (n < sizeof block) {
      if (ferror(in)) {
        fprintf(stderr, "读取源文件失败 '%s': %s\n", source, strerror(errno));
        ok = false;
      }
      break;
    }
  }
  fclose(in);
  // A failed flush on close also loses data: report it as a failed write.
  if (fclose(out) != 0 && ok) {
    fprintf(stderr, "写入目标文件失败 '%s': %s\n", destination, strerror(errno));
    ok = false;
  }
  if (!ok) {
    // A partial copy is removed so that it cannot be taken for a complete one.
    remove(destination);
    return -1;
  }
  return 0;
}

// Compares strFileName with the full path each process's exe link resolves to, so a bare program
// name finds nothing.
bool CUtility::IsProcessExist(std::string strFileName) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    std::cerr << "Failed to open /proc directory" << std::endl;
    return false;
  }
  bool found = false;
  while (struct dirent* entry = readdir(dir)) {
    // Process folders in /proc are named by number; the other entries are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // The link may be unreadable because the process has ended, is a kernel thread or belongs to
    // another user; such a process is passed over.
    if (n <= 0) continue;
    // readlink() adds no terminating zero, which is why one byte was held back above.
    target[n] = '\0';
    if (strFileName == target) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}
