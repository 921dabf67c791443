#include <cstdint>
#include <cstring>

#include "DisplayRecordLayout.h"
#include "KeyShm.h"
#include "ShmRecord.h"

const char kDisplayShmName[] = TUVK_DISPLAY_SHM_NAME;
const char kDisplaySemName[] = TUVK_DISPLAY_SEM_NAME;
static_assert(kShmSize == kDisplayRecordBytes && kDisplayDataOffset == kDisplayRecordTextOffset,
              "the display record's layout is the pop-up's");

void writeShm(const ByteArray& data) {
  ShmRecord record(kDisplayShmName, kDisplaySemName, ShmRecord::Open::kCreate);
  if (!record.usable()) return;
  unsigned char* bytes = record.bytes();
  std::memset(bytes, 0, kShmSize);
  if (data.length() > static_cast<unsigned>(kDisplayMaxData)) return;  // flag 0: nothing to show
  const std::int32_t flag = 1;
  const auto length = static_cast<std::int32_t>(data.length());
  std::memcpy(bytes, &flag, sizeof flag);
  std::memcpy(bytes + 4, &length, sizeof length);
  if (length > 0) std::memcpy(bytes + kDisplayDataOffset, data.data(), data.length());
}
