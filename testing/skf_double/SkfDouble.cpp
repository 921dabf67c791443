// A test SKF library: the 14 functions a host binds to read certificates
// (and SKF_GenRandom in one build), answering from a description file that
// the environment variable TUVK_SKF_DOUBLE_CONFIG names (see README.md).
// Handles encode the key, application and container positions, so calls
// from several threads need no lock; the description is read once, when the
// library is loaded.
#include <cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skf.h"

// C linkage keeps the names unmangled, so a host can look them up by name; default visibility
// exports them even in a build that hides symbols.
#define SKF_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Container {
  std::string name;
  std::vector<unsigned char> signCert;  // empty: none of that kind
  std::vector<unsigned char> encCert;
};

struct Application {
  std::string name;
  std::vector<Container> containers;
};

struct Key {
  std::string name;
  bool connectable = true;
  std::vector<Application> applications;
};

// The values here hold where the description file says nothing. While ready is false, listing and
// connecting fail, so no handle is given out.
struct Description {
  bool ready = false;
  std::string counter;
  int delayMs = 0;
  int trailingZeros = 2;  // zero bytes after the last name of every list
  ULONG randomAnswer = SAR_OK;
  std::vector<Key> keys;
};

// A function-local object: the load hook runs before the library's
// namespace-scope objects are constructed.
Description& State() {
  static Description description;
  return description;
}

// A missing member and one that is not a string both give "".
std::string Text(const cJSON* object, const char* member) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, member);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// A file that cannot be opened reads as empty, which the rest of the code takes as no certificate
// of that kind.
std::vector<unsigned char> FileBytes(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Turns a JSON array into a vector with the help of read, which builds one element. A missing
// member gives an empty vector. The order is kept, and handles depend on it because they hold
// positions.
template <typename Element, typename Read>
std::vector<Element> Array(const cJSON* object, const char* member, Read read) {
  std::vector<Element> out;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(object, member)) out.push_back(read(item));
  return out;
}

void ReadDescription() {
  const char* path = getenv("TUVK_SKF_DOUBLE_CONFIG");
  if (path == nullptr) return;
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  cJSON* root = cJSON_Parse(text.c_str());
  // A missing or malformed description leaves ready false; the library still loads, but has no
  // keys to offer.
  if (root == nullptr) return;
  State().counter = Text(root, "counter");
  const cJSON* delay = cJSON_GetObjectItemCaseSensitive(root, "delay_ms");
  if (cJSON_IsNumber(delay)) State().delayMs = delay->valueint;
  const cJSON* zeros = cJSON_GetObjectItemCaseSensitive(root, "trailing_zeros");
  if (cJSON_IsNumber(zeros)) State().trailingZeros = zeros->valueint;
  const cJSON* random = cJSON_GetObjectItemCaseSensitive(root, "random");
  // valuedouble keeps codes above 2147483647, where valueint would stop.
  if (cJSON_IsNumber(random)) State().randomAnswer = static_cast<ULONG>(random->valuedouble);
  State().keys = Array<Key>(root, "keys", [](const cJSON* k) {
    Key key;
    key.name = Text(k, "name");
    // A key is connectable unless the description says false outright; a missing member counts as
    // true.
    key.connectable = !cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(k, "connectable"));
    key.applications = Array<Application>(k, "applications", [](const cJSON* a) {
      Application application;
      application.name = Text(a, "name");
      application.containers = Array<Container>(a, "containers", [](const cJSON* c) {
        return Container{Text(c, "name"), FileBytes(Text(c, "sign")), FileBytes(Text(c, "enc"))};
      });
      return application;
    });
    return key;
  });
  // Set after the keys are filled in. Nothing writes to the description after this, which is what
  // lets the exported functions read it without a lock.
  State().ready = true;
  cJSON_Delete(root);
}

// The counter's path as a plain array: the unload hook may run after the
// description object is gone.
char g_counter[4096];

// Appends one line per event, so the file's lines can be counted. Without a path it does nothing,
// and failures are ignored so that counting does not change what the host sees.
void Count(const char* event) {
  if (g_counter[0] == '\0') return;
  // O_APPEND puts each write at the current end, so processes that share the file do not overwrite
  // one another's lines.
  const int fd = open(g_counter, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(event) + "\n";
  const ssize_t written = write(fd, line.data(), line.size());
  static_cast<void>(written);
  close(fd);
}

__attribute__((constructor)) void OnLoad() {
  ReadDescription();
  // Must come before the first Count, which finds an empty path until then. A path longer than
  // 4095 bytes is cut.
  snprintf(g_counter, sizeof(g_counter), "%s", State().counter.c_str());
  Count("load");
}

__attribute__((destructor)) void OnUnload() { Count("unload"); }

// Names, each with its zero byte, then the list's final zero; the
// description may drop trailing zero bytes to make a malformed list.
std::string MultiString(const std::vector<std::string>& names) {
  // No names give a list of zero bytes, without even the final zero.
  if (names.empty()) return "";
  std::string list;
  // Adding the character '\0' stores a real zero byte: "A" and "B" become A 0 B 0 0 with the one
  // added below, 5 bytes.
  for (const std::string& name : names) list += name + '\0';
  list += '\0';
  // The setting is limited to 0..2 and turned into the bytes to drop. For the single name "A" (3
  // bytes), 2 drops none, 1 leaves "A" with one zero, and 0 leaves the bare letter.
  const size_t drop = static_cast<size_t>(2 - std::min(2, std::max(0, State().trailingZeros)));
  list.resize(list.size() - drop);
  return list;
}

// Size query, or a copy into the caller's buffer. A short buffer leaves the
// size unchanged when keepSizeOnShort, else stores the size needed.
ULONG AnswerList(const std::string& list, LPSTR buffer, ULONG* size, bool keepSizeOnShort) {
  // A null buffer asks for the size alone, in bytes and with the zeros included.
  if (buffer == nullptr) {
    *size = static_cast<ULONG>(list.size());
    return SAR_OK;
  }
  // Nothing is copied in part: a short buffer stays untouched.
  if (*size < list.size()) {
    if (!keepSizeOnShort) *size = static_cast<ULONG>(list.size());
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, list.data(), list.size());
  *size = static_cast<ULONG>(list.size());
  return SAR_OK;
}

// Handle values: 0x10000000 | key << 16 | application << 8 | container,
// each position counted from 1 (0: the level is not named).
constexpr uintptr_t kHandleTag = 0x10000000;

// Takes the key counted from 0, but application and container counted from 1, with 0 for a level
// not named. MakeHandle(0, 1, 2) gives 0x10010102. Application and container have 8 bits each, so
// positions above 255 would run into the next field.
HANDLE MakeHandle(size_t key, size_t application = 0, size_t container = 0) {
  return reinterpret_cast<HANDLE>(kHandleTag | (key + 1) << 16 | application << 8 | container);
}

// What a handle stands for. The pointers lead into the loaded description and stay good because
// its vectors no longer change. keyIndex counts from 0 and applicationIndex from 1, just as
// MakeHandle takes them.
struct Path {
  const Key* key = nullptr;
  const Application* application = nullptr;
  const Container* container = nullptr;
  size_t keyIndex = 0, applicationIndex = 0;
};

// Resolves a handle of the given depth (1 key, 2 application, 3 container).
bool Resolve(HANDLE handle, int depth, Path& path) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  // Turns away values that do not carry the tag, a null handle among them.
  if ((value & 0xF0000000) != kHandleTag) return false;
  // Undoes MakeHandle: 0x10010102 gives key 1, application 1, container 2.
  const size_t key = (value >> 16 & 0xFFF), application = value >> 8 & 0xFF, container = value & 0xFF;
  if (key == 0 || key > State().keys.size()) return false;
  // The handle must name exactly the levels asked for. 0x10010100 passes at depth 2 but is refused
  // at depth 1, since it names an application, and at depth 3, since it names no container. This
  // also rules out position 0 before the subtractions below.
  if ((depth < 2) != (application == 0) || (depth < 3) != (container == 0)) return false;
  path.key = &State().keys[key - 1];
  path.keyIndex = key - 1;
  if (depth >= 2) {
    if (application > path.key->applications.size()) return false;
    path.application = &path.key->applications[application - 1];
    path.applicationIndex = application;
  }
  if (depth >= 3) {
    if (container > path.application->containers.size()) return false;
    path.container = &path.application->containers[container - 1];
  }
  return true;
}

}  // namespace

SKF_DOUBLE_EXPORT ULONG SKF_EnumDev(BOOL, LPSTR szNameList, ULONG* pulSize) {
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  if (!State().ready) return SAR_FAIL;
  // The delay applies to the size query as well as to the copy, so a host that makes both calls
  // waits twice.
  if (State().delayMs > 0) usleep(static_cast<useconds_t>(State().delayMs) * 1000);
  std::vector<std::string> names;
  // Keys marked as not connectable are listed too; they fail later, in SKF_ConnectDev.
  for (const Key& key : State().keys) names.push_back(key.name);
  // With true, a short buffer leaves *pulSize as the caller set it; the application and container
  // lists store the needed size instead.
  return AnswerList(MultiString(names), szNameList, pulSize, true);
}

SKF_DOUBLE_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  if (szName == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
  if (!State().ready) return SAR_FAIL;
  for (size_t i = 0; i < State().keys.size(); ++i) {
    // The first key with the name decides. If that one is not connectable the call fails without
    // trying a later key of the same name.
    if (State().keys[i].name != szName) continue;
    if (!State().keys[i].connectable) return SAR_FAIL;
    *phDev = MakeHandle(i);
    return SAR_OK;
  }
  return SAR_FAIL;
}

// Checks the handle and changes nothing: no connection is tracked, so the handle still resolves
// afterwards and a second call also succeeds.
SKF_DOUBLE_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  if (hDev == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  return Resolve(hDev, 1, path) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

SKF_DOUBLE_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  if (hDev == nullptr || pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hDev, 1, path)) return SAR_INVALIDHANDLEERR;
  // Cleared first, so the fields not set here read as zero, and the label, copied up to one byte
  // less than its size, keeps its closing zero.
  memset(pDevInfo, 0, sizeof(*pDevInfo));
  strncpy(pDevInfo->Label, path.key->name.c_str(), sizeof(pDevInfo->Label) - 1);
  return SAR_OK;
}

SKF_DOUBLE_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  if (hDev == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hDev, 1, path)) return SAR_INVALIDHANDLEERR;
  std::vector<std::string> names;
  for (const Application& application : path.key->applications) names.push_back(application.name);
  return AnswerList(MultiString(names), szAppName, pulSize, false);
}

// Finds the application by its exact name and adds its position to the key's: the second
// application of the first key gets 0x10010200. Opening it again gives the same handle.
SKF_DOUBLE_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  if (hDev == nullptr || szAppName == nullptr || phApplication == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hDev, 1, path)) return SAR_INVALIDHANDLEERR;
  for (size_t i = 0; i < path.key->applications.size(); ++i) {
    if (path.key->applications[i].name != szAppName) continue;
    *phApplication = MakeHandle(path.keyIndex, i + 1);
    return SAR_OK;
  }
  return SAR_FAIL;
}

// Accepts handles of application depth; a key or container handle is answered with
// SAR_INVALIDHANDLEERR. As nothing is counted, closing twice succeeds.
SKF_DOUBLE_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  if (hApplication == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  return Resolve(hApplication, 2, path) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

SKF_DOUBLE_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  if (hApplication == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hApplication, 2, path)) return SAR_INVALIDHANDLEERR;
  std::vector<std::string> names;
  for (const Container& container : path.application->containers) names.push_back(container.name);
  return AnswerList(MultiString(names), szContainerName, pulSize, false);
}

// Resolving the application handle first supplies both outer positions, so the new handle is
// complete by itself and container calls need no other.
SKF_DOUBLE_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  if (hApplication == nullptr || szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hApplication, 2, path)) return SAR_INVALIDHANDLEERR;
  for (size_t i = 0; i < path.application->containers.size(); ++i) {
    if (path.application->containers[i].name != szContainerName) continue;
    *phContainer = MakeHandle(path.keyIndex, path.applicationIndex, i + 1);
    return SAR_OK;
  }
  return SAR_FAIL;
}

SKF_DOUBLE_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  if (hContainer == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  return Resolve(hContainer, 3, path) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// Gives 1 when the container holds at least one certificate, of either kind, and 0 when it holds
// none.
SKF_DOUBLE_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  if (hContainer == nullptr || pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hContainer, 3, path)) return SAR_INVALIDHANDLEERR;
  *pulContainerType = path.container->signCert.empty() && path.container->encCert.empty() ? 0 : 1;
  return SAR_OK;
}

// The handle is tested for null but not resolved, so any other value gets the same "not supported"
// answer.
SKF_DOUBLE_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL, BYTE*, ULONG* pulBlobLen) {
  if (hContainer == nullptr || pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
  return SAR_NOTSUPPORTYETERR;
}

SKF_DOUBLE_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                              ULONG* pulCertLen) {
  if (hContainer == nullptr || pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hContainer, 3, path)) return SAR_INVALIDHANDLEERR;
  // A nonzero flag picks the signing certificate, zero the encryption one.
  const std::vector<unsigned char>& cert = bSignFlag ? path.container->signCert : path.container->encCert;
  // Tested before the size query, so a host learns of a missing certificate by an error and not by
  // a length of 0.
  if (cert.empty()) return SAR_FAIL;
  if (pbCert == nullptr) {
    *pulCertLen = static_cast<ULONG>(cert.size());
    return SAR_OK;
  }
  // The caller's length is left as it was; the needed size comes from a call with a null buffer.
  if (*pulCertLen < cert.size()) return SAR_BUFFER_TOO_SMALL;
  memcpy(pbCert, cert.data(), cert.size());
  *pulCertLen = static_cast<ULONG>(cert.size());
  return SAR_OK;
}

#ifndef SKF_DOUBLE_WITHOUT_CLOSE_HANDLE
// Takes any handle, null included. A build with SKF_DOUBLE_WITHOUT_CLOSE_HANDLE lacks this symbol,
// so a host looking it up finds nothing.
SKF_DOUBLE_EXPORT ULONG SKF_CloseHandle(HANDLE) { return SAR_OK; }
#endif

#ifdef SKF_DOUBLE_WITH_GEN_RANDOM
SKF_DOUBLE_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  // Counted ahead of the checks, so refused calls show up in the counter file too.
  Count("random");
  if (hDev == nullptr || pbRandom == nullptr) return SAR_INVALIDPARAMERR;
  Path path;
  if (!Resolve(hDev, 1, path)) return SAR_INVALIDHANDLEERR;
  // An error code set in the description is returned once the arguments have passed, and the
  // buffer is left untouched.
  if (State().randomAnswer != SAR_OK) return State().randomAnswer;
  memset(pbRandom, 0xA5, ulRandomLen);  // no caller here needs them random
  return SAR_OK;
}
#endif
