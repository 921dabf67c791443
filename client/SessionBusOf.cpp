/*
 * Tells whether another process uses the same session bus as this one. That process's address
 * comes from its starting environment in /proc, this one's from getenv, and both go through the
 * same rule for a missing address. Equal addresses settle the match at once; otherwise each
 * address is broken down into identities, and one in common is enough.
 */
#include "SessionBusOf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace {

// The environment pid was started with, NAME=VALUE entries; false when it
// cannot be read (another user's process, gone).
bool ReadEnvironment(pid_t pid, std::map<std::string, std::string>* pEnv) {
  const std::string strPath = "/proc/" + std::to_string(pid) + "/environ";
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string strAll;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof(buf))) > 0) strAll.append(buf, static_cast<size_t>(n));
  close(fd);
  // A read that failed midway is refused whole, since a variable missing from a partial copy would
  // look unset.
  if (n < 0) return false;
  for (size_t nStart = 0; nStart < strAll.size();) {
    size_t nEnd = strAll.find('\0', nStart);
    // The last entry may lack its closing NUL; it then runs to the end of the data.
    if (nEnd == std::string::npos) nEnd = strAll.size();
    const std::string strEntry = strAll.substr(nStart, nEnd - nStart);
    const size_t nEq = strEntry.find('=');
    // Split at the first '=', so DBUS_SESSION_BUS_ADDRESS=unix:path=/x keeps unix:path=/x as its
    // value. For a name given twice, emplace keeps the first.
    if (nEq != std::string::npos) pEnv->emplace(strEntry.substr(0, nEq), strEntry.substr(nEq + 1));
    nStart = nEnd + 1;
  }
  return true;
}

// libdbus's own choice when no address is set: the runtime folder's
// socket, when it is there.
std::string AddressFrom(const char* pszAddress, const char* pszRuntime) {
  // An address set but empty counts as unset and falls through to the runtime folder.
  if (pszAddress != nullptr && pszAddress[0] != '\0') return pszAddress;
  if (pszRuntime == nullptr || pszRuntime[0] == '\0') return std::string();
  const std::string strSocket = std::string(pszRuntime) + "/bus";
  struct stat st {};
  if (stat(strSocket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
  return "unix:path=" + strSocket;
}

// What identifies the bus of one address entry ("unix:path=/x,guid=y"):
// "guid:...", "file:dev:ino", "abstract:..."; several entries ';'-separated.
std::vector<std::string> Identities(const std::string& strAddress) {
  std::vector<std::string> vecIds;
  DBusAddressEntry** ppEntries = nullptr;
  int nEntries = 0;
  if (!dbus_parse_address(strAddress.c_str(), &ppEntries, &nEntries, nullptr)) return vecIds;
  for (int i = 0; i < nEntries; ++i) {
    // Taken for every transport, while the path and abstract name below are read for unix entries
    // only. One entry can therefore give several identities.
    if (const char* pszGuid = dbus_address_entry_get_value(ppEntries[i], "guid"))
      vecIds.push_back(std::string("guid:") + pszGuid);
    const char* pszMethod = dbus_address_entry_get_method(ppEntries[i]);
    if (pszMethod == nullptr || std::string(pszMethod) != "unix") continue;
    if (const char* pszPath = dbus_address_entry_get_value(ppEntries[i], "path")) {
      struct stat st {};
      // Device and inode make two spellings of one socket's path equal; a path that is gone adds
      // no identity.
      if (stat(pszPath, &st) == 0)
        vecIds.push_back("file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    if (const char* pszAbstract = dbus_address_entry_get_value(ppEntries[i], "abstract"))
      vecIds.push_back(std::string("abstract:") + pszAbstract);
  }
  dbus_address_entries_free(ppEntries);
  return vecIds;
}

}  // namespace

std::string SessionBusAddressOf(pid_t pid) {
  std::map<std::string, std::string> env;
  if (!ReadEnvironment(pid, &env)) return std::string();
  const auto address = env.find("DBUS_SESSION_BUS_ADDRESS");
  const auto runtime = env.find("XDG_RUNTIME_DIR");
  return AddressFrom(address != env.end() ? address->second.c_str() : nullptr,
                     runtime != env.end() ? runtime->second.c_str() : nullptr);
}

std::string OwnSessionBusAddress() {
  return AddressFrom(getenv("DBUS_SESSION_BUS_ADDRESS"), getenv("XDG_RUNTIME_DIR"));
}

BusMatch MatchSessionBus(pid_t pid, DBusConnection* pConnection, const std::string& strOwnAddress,
                         std::string* pStrHolderAddress) {
  const std::string strHolder = SessionBusAddressOf(pid);
  // Stored before any decision, so the caller has it with every result, empty when none was found.
  if (pStrHolderAddress != nullptr) *pStrHolderAddress = strHolder;
  if (strHolder.empty()) return BusMatch::kUnknown;
  if (strHolder == strOwnAddress) return BusMatch::kSame;
  // Without an address of its own, the bus id of its connection decides.
  std::vector<std::string> vecOwn = Identities(strOwnAddress);
  if (pConnection != nullptr) {
    if (char* pszId = dbus_connection_get_server_id(pConnection)) {
      // Given the same prefix as a guid in an address, so that a holder's "unix:path=/x,guid=y"
      // matches a connection whose server id is y.
      vecOwn.push_back(std::string("guid:") + pszId);
      dbus_free(pszId);
    }
  }
  // With nothing known of the own bus, a comparison would find no match and wrongly report another
  // bus.
  if (vecOwn.empty()) return BusMatch::kUnknown;
  for (const std::string& strId : Identities(strHolder))
    for (const std::string& strOwn : vecOwn)
      if (strId == strOwn) return BusMatch::kSame;
  return BusMatch::kOther;
}
