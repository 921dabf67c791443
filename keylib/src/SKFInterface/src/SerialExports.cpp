// The serial-number exports: both work through the library's own SKF
// exports; the connections they make stay open for the next call.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SerialJson.h"
#include "SkfExport.h"

namespace {

// The size offered to SKF_EnumDev, in bytes for all names together with their zero bytes.
constexpr ULONG kNameListSize = 256;

void writeError(char* error, const std::string& text) { serialjson::WriteBounded(error, text); }

// The cast matches the %x format whatever the width of ULONG, and snprintf cuts the text at 95
// characters. Code 0x0A000001 from EnumDev reads "EnumDev failed,rv = 0xa000001".
std::string codeText(const char* what, ULONG code) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed,rv = 0x%x", what, static_cast<unsigned>(code));
  return text;
}

// The attached keys' names; false with the error written.
bool listNames(std::vector<std::string>& names, char* error) {
  char list[kNameListSize + 1] = {};  // one more zero byte than the list may fill
  ULONG size = kNameListSize;
  const ULONG rv = SKF_EnumDev(TRUE, list, &size);
  if (rv != SAR_OK) {
    writeError(error, codeText("EnumDev", rv));
    return false;
  }
  // The list is a run of zero-terminated names closed by an empty one: "K1", zero, "K2", zero,
  // zero yields K1 and K2. The walk also ends at the size reported, and the spare zero byte of the
  // array stops strlen if the list is full.
  for (const char* name = list; name < list + size && *name != '\0'; name += std::strlen(name) + 1) {
    names.emplace_back(name);
  }
  // A successful enumeration with no key attached is reported as an error as well.
  if (names.empty()) {
    writeError(error, "NULL Dev");
    return false;
  }
  return true;
}

// The serial of one key through connect and device information; false with
// the error written.
bool serialOf(const std::string& name, std::string& serial, char* error) {
  DEVHANDLE device = nullptr;
  // The SKF signature takes a non-const name, hence the cast.
  ULONG rv = SKF_ConnectDev(const_cast<char*>(name.c_str()), &device);
  if (rv != SAR_OK) {
    writeError(error, codeText("ConnectDev", rv));
    return false;
  }
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  rv = SKF_GetDevInfo(device, &info);
  if (rv != SAR_OK) {
    writeError(error, codeText("GetDevInfo", rv));
    return false;
  }
  // The field may be filled to its last byte without a zero, so the length is bounded by the
  // field's size.
  serial.assign(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
  return true;
}

// All or nothing: one key that cannot be connected or read fails the whole call, and output is
// written only once every serial is known.
int readSerials(char* output, char* error) {
  std::vector<std::string> names;
  if (!listNames(names, error)) return -1;
  std::vector<std::string> serials;
  for (const std::string& name : names) {
    std::string serial;
    if (!serialOf(name, serial, error)) return -1;
    serials.push_back(serial);
  }
  serialjson::WriteBounded(output, serialjson::ListAnswer(serials));
  return 0;
}

int findSerial(const char* request, char* output, char* error) {
  const std::string wanted = serialjson::WantedSerial(request);
  std::vector<std::string> names;
  if (!listNames(names, error)) return -1;
  // Keys are asked in enumeration order and the search ends at the first match. A key that fails
  // before the match ends it too, with that key's error, while later keys are not touched.
  for (const std::string& name : names) {
    std::string serial;
    if (!serialOf(name, serial, error)) return -1;
    if (serial == wanted) {
      serialjson::WriteBounded(output, serialjson::SingleAnswer(serial));
      return 0;
    }
  }
  writeError(error, "NO AppointSN Device");
  return -1;
}

}  // namespace

extern "C" int TUVK_ReadSN(const char* /*args*/, char* output, char* error, int, int) {
  if (output == nullptr) {
    writeError(error, "output buffer is NULL");
    return -1;
  }
  // One hold spans the enumeration and all device calls. The module mutex is recursive, so the SKF
  // exports reached from here can take it again on the same thread.
  skf::ModuleLockHold hold;
  return GuardedCall(hold, -1, [&] { return readSerials(output, error); });
}

// A null output is accepted here: WriteBounded skips it, and the return value alone tells whether
// the serial was found.
extern "C" int TUVK_ReadAppointSN(const char* request, char* output, char* error, int, int) {
  skf::ModuleLockHold hold;
  return GuardedCall(hold, -1, [&] { return findSerial(request, output, error); });
}
