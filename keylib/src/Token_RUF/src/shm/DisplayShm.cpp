#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "DisplayRecordLayout.h"
#include "KeyShm.h"
#include "Log.h"
#include "ShmRecord.h"

const char kDisplayShmName[] = TUVK_DISPLAY_SHM_NAME;
const char kDisplaySemName[] = TUVK_DISPLAY_SEM_NAME;
static_assert(kShmSize == kDisplayRecordBytes && kDisplayDataOffset == kDisplayRecordTextOffset,
              "the display record's layout is the pop-up's");

namespace {

// A record that cannot be written is dropped and the signing goes on (the
// key shows the data on its own display); the drop is logged: on standard
// error, the library's log and the system log.
void logDrop(const std::string& why) {
  const std::string line = "display record not written, the confirmation window shows no transaction: " + why;
  std::fprintf(stderr, "%s\n", line.c_str());
  LogToken("%s", line.c_str());
  syslog(LOG_USER | LOG_WARNING, "%s", line.c_str());
}

}  // namespace

void writeShm(const ByteArray& data) {
  ShmRecord record(kDisplayShmName, kDisplaySemName, ShmRecord::Open::kCreate);
  if (!record.usable()) {
    const std::string blocked = record.blockedBy();
    logDrop(blocked.empty() ? std::string("the shared memory or its semaphore cannot be had")
                            : "the name is held by " + blocked);
    return;
  }
  unsigned char* bytes = record.bytes();
  std::memset(bytes, 0, kShmSize);
  if (data.length() > static_cast<unsigned>(kDisplayMaxData)) return;  // flag 0: nothing to show
  const std::int32_t flag = 1;
  const auto length = static_cast<std::int32_t>(data.length());
  std::memcpy(bytes, &flag, sizeof flag);
  std::memcpy(bytes + 4, &length, sizeof length);
  if (length > 0) std::memcpy(bytes + kDisplayDataOffset, data.data(), data.length());
}
