// Display records as the key library writes them before a confirmed
// signature, for the confirmation window to read.
#ifndef TUVK_POPWIN_TESTS_DISPLAYRECORDWRITER_H
#define TUVK_POPWIN_TESTS_DISPLAYRECORDWRITER_H

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace popwintest {

struct DisplayRecordLayout {
  std::int32_t flag = 1;
  std::size_t size = 4096;     // of the shared memory
  uid_t owner = geteuid();     // another user: the memory is handed to it
  mode_t mode = 0600;          // of the shared memory
  bool terminated = true;      // a zero byte after the text
};

// Writes "/tuvk_marovia_shm" (mode 0600 unless the layout says otherwise) under "/tuvk_marovia_sem" (made
// 0600, value 1): flag, length, text; the rest zero, or with
// terminated=false filled with 'x' to the end. False on a failure.
bool writeDisplayRecord(const std::string& text, const DisplayRecordLayout& layout);
bool writeDisplayRecord(const std::string& text);

// Whether each name still exists.
bool displayShmExists();
bool displaySemExists();
// Removes both names.
void removeDisplayRecord();

}  // namespace popwintest

#endif
