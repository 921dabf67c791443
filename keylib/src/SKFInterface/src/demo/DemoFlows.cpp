// The demo flows that read the key: its serial, its application and
// containers, and a PIN check. They print their texts on standard output.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "DemoBlocks.h"

namespace {

const char kConnectFailed[] = "连接设备失败，请确认设备已经插入\n";
const char kDevInfoFailed[] = "读取USBKey设备信息失败";
const char kApplicationFailed[] = "获取USBKey内应用失败";
const char kApplicationFound[] = "获取USBKey内应用成功\n应用名称:%s";
const char kApplicationListed[] = "获取USBKey内应用成功\n";
const char kContainerLine[] = "容器[%d]名称:%s\n";
const char kContainerFailed[] = "获取USBKey内容器失败";
const char kPinPrompt[] = "请输入USBKey口令：";
const char kPinFailed[] = "验证USBKey口令失败，口令剩余次数：%d\n";
const char kPinVerified[] = "验证USBKey口令成功，口令剩余次数：%d\n";

// The longest PIN word the PIN check reads.
constexpr size_t kMaxPinWord = 64;

// Ends the text with a line break unless it has one; an empty text prints just the break. The
// flush makes a prompt visible before input is awaited.
void printLine(const char* text) {
  std::fputs(text, stdout);
  const size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One whitespace-separated word of standard input; false at the end of the
// input or for a word longer than kMaxPinWord (the rest of it is read).
bool readWord(std::string& word) {
  word.clear();
  int c = std::getchar();
  while (c != EOF && std::isspace(c)) c = std::getchar();
  bool tooLong = false;
  while (c != EOF && !std::isspace(c)) {
    if (word.size() < kMaxPinWord) {
      word.push_back(static_cast<char>(c));
    } else {
      // Characters past the limit are still consumed, so the tail of an overlong word is not taken
      // for the next word.
      tooLong = true;
    }
    c = std::getchar();
  }
  return !word.empty() && !tooLong;
}

}  // namespace

// Returns 0 on success and 1 on failure. The caller's buffer must hold the whole SerialNumber
// field plus one byte for the NUL; a null serial skips the copy.
extern "C" int getserialnumber(char* serial) {
  DEVHANDLE device = nullptr;
  if (ConnectKey(&device) != SAR_OK) {
    printLine(kConnectFailed);
    return 1;
  }
  DEVINFO info = {};
  const ULONG result = SKF_GetDevInfo(device, &info);
  // Disconnecting before the result is tested releases the key on both paths; info is a local copy
  // and stays usable.
  SKF_DisConnectDev(device);
  if (result != SAR_OK) {
    printLine(kDevInfoFailed);
    return 1;
  }
  if (serial != nullptr) {
    // The length is bounded by the field, since a serial that fills it has no NUL.
    const size_t length = strnlen(info.SerialNumber, sizeof info.SerialNumber);
    std::memcpy(serial, info.SerialNumber, length);
    serial[length] = '\0';
  }
  return 0;
}

extern "C" void getApplicationInfo(void) {
  DEVHANDLE device = nullptr;
  if (ConnectKey(&device) != SAR_OK) {
    printLine(kConnectFailed);
    return;
  }
  std::string name;
  HAPPLICATION application = nullptr;
  if (ApplicationOpen(device, name, &application) != SAR_OK) {
    printLine(kApplicationFailed);
  } else {
    std::printf(kApplicationFound, name.c_str());
    // kApplicationFound has no line break at its end, so this adds it and flushes what printf
    // buffered.
    printLine("");
  }
  // Runs after success and failure alike: an application handle that is still null is skipped and
  // the device is disconnected.
  closeResourse(device, application, nullptr, nullptr);
}

extern "C" void getContainerInfo(void) {
  DEVHANDLE device = nullptr;
  if (ConnectKey(&device) != SAR_OK) {
    printLine(kConnectFailed);
    return;
  }
  std::string name;
  HAPPLICATION application = nullptr;
  std::vector<std::string> containers;
  // The chain stops at the first failing step, so containers are listed only from an opened
  // application and each failure prints its own text.
  if (ApplicationOpen(device, name, &application) != SAR_OK) {
    printLine(kApplicationFailed);
  } else if (EnumContainer(application, containers) != SAR_OK) {
    printLine(kContainerFailed);
  } else {
    std::fputs(kApplicationListed, stdout);
    // Containers are numbered from 1 in the printed list, while the index starts at 0.
    for (size_t i = 0; i < containers.size(); ++i)
      std::printf(kContainerLine, static_cast<int>(i + 1), containers[i].c_str());
    std::fflush(stdout);
  }
  closeResourse(device, application, nullptr, nullptr);
}

// The word "NULL" stands for an empty PIN: the pop-up asks for it.
extern "C" void verifyPin(void) {
  // The PIN is read before the key is connected, so no connection is held while the user types,
  // and unusable input ends the flow without touching the key.
  printLine(kPinPrompt);
  std::string word;
  if (!readWord(word)) return;
  // readWord refuses an empty word, so this spelling is the way to request an empty PIN here.
  if (word == "NULL") word.clear();
  DEVHANDLE device = nullptr;
  if (ConnectKey(&device) != SAR_OK) {
    printLine(kConnectFailed);
    return;
  }
  std::string name;
  HAPPLICATION application = nullptr;
  if (ApplicationOpen(device, name, &application) != SAR_OK) {
    printLine(kApplicationFailed);
  } else {
    ULONG retry = 0;
    // &word[0] is valid for an empty string too: it points at the terminating NUL.
    const ULONG result = SKF_VerifyPIN(application, USER_TYPE, &word[0], &retry);
    // Both texts take the retry count as their one argument, so either can be the format.
    std::printf(result == SAR_OK ? kPinVerified : kPinFailed, static_cast<int>(retry));
    std::fflush(stdout);
  }
  closeResourse(device, application, nullptr, nullptr);
}
