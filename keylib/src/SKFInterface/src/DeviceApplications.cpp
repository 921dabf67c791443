// The applications of a connected device: the key carries one, under the
// name the list reports; any name opens an application object on it.

#include <algorithm>
#include <cstring>

#include "SkfHandles.h"
#include "SkfObjects.h"

namespace {

constexpr char kApplicationName[] = "MAROVIA_TUVK_UKEY_APP";

}  // namespace

// A null names asks for the size only. The name has 21 characters, so 23 bytes are needed with
// both NULs, and a short buffer gets that number back too.
ULONG CDeviceObj::enumApplication(LPSTR names, ULONG* size) const {
  if (!inner_.isValid()) return SAR_INVALIDHANDLEERR;
  // The name, its NUL and the list's closing NUL.
  const ULONG needed = sizeof kApplicationName + 1;
  if (names != nullptr) {
    if (*size < needed) {
      *size = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(names, kApplicationName, sizeof kApplicationName);
    // The copy above already brought the name's own NUL at index 21; this one at index 22 ends the
    // list.
    names[sizeof kApplicationName] = '\0';
  }
  *size = needed;
  return SAR_OK;
}

bool CDeviceObj::findApplication(const char* name, uint32_t* application) const {
  const ByteArray wanted(name);
  for (const AppInfo& info : applications) {
    if (info.name == wanted) {
      *application = info.application.handle;
      return true;
    }
  }
  return false;
}

// A name that is already open answers its existing handle and ignores serial. Opens are not
// counted, so one close ends the application for everyone who holds that handle.
ULONG CDeviceObj::openApplication(const char* name, const ByteArray& serial, uint32_t* application) {
  if (findApplication(name, application)) return SAR_OK;
  if (!inner_.isValid()) return SAR_INVALIDHANDLEERR;
  std::vector<unsigned> indices;
  // The indices in use are read back out of the open handles, so no separate table has to be kept
  // in step.
  for (const AppInfo& info : applications) indices.push_back(skf::ApplicationIndex(info.application.handle));
  const unsigned index = skf::AllocateIndex(indices, skf::kMaxApplications);
  // Index 0 is never given out; it means that all places are taken.
  if (index == 0) {
    *application = 0;
    return SAR_FAIL;
  }
  AppInfo entry;
  entry.name = ByteArray(name);
  entry.application.id = skf::NewObjectId();
  entry.application.device = inner_;
  entry.application.handle = skf::ApplicationHandle(handle_, index);
  entry.application.serial = serial;
  applications.push_back(entry);
  *application = entry.application.handle;
  return SAR_OK;
}

ULONG CDeviceObj::closeApplication(uint32_t application) {
  auto found = std::find_if(applications.begin(), applications.end(),
                            [&](const AppInfo& info) { return info.application.handle == application; });
  if (found == applications.end()) return SAR_INVALIDHANDLEERR;
  // The application object is a member of the entry and is destroyed with it.
  applications.erase(found);
  return SAR_OK;
}

// The pointer leads into the device's own entry. It must not be kept past a change to the list,
// such as closing that application.
bool CDeviceObj::getAppObj(uint32_t application, CApplicationObj** object) {
  for (AppInfo& info : applications) {
    if (info.application.handle == application) {
      *object = &info.application;
      return true;
    }
  }
  return false;
}
