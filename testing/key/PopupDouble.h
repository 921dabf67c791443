#ifndef TUVK_TEST_POPUPDOUBLE_H
#define TUVK_TEST_POPUPDOUBLE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

struct PopupRequest {
  int type = -1;
  unsigned a = 0;
  unsigned b = 0;
  int length = 0;
  bool display = false;     // 'w' only: a display record was there
  int displayFlag = 0;
  int displayLength = 0;
  std::string displayHex;   // the text up to its first zero byte
};

// Runs the scripted pop-up double (testing/popup_double) under the pop-up's
// program name, so the library sees a pop-up running. The channel key is the
// build's (TUVK_POPUP_CHANNEL_KEY, which the tests using the double define).
class PopupDouble {
 public:
#ifdef TUVK_POPUP_CHANNEL_KEY
  PopupDouble(const std::string& scriptJson, bool directLink)
      : PopupDouble(scriptJson, directLink, TUVK_POPUP_CHANNEL_KEY) {}
#endif
  PopupDouble(const std::string& scriptJson, bool directLink, const std::string& channelKeyHex);
  ~PopupDouble();
  PopupDouble(const PopupDouble&) = delete;
  PopupDouble& operator=(const PopupDouble&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits (bounded) for the double to end; its exit status, or -1.
  int finish(int timeoutMs = 10000);
  // The recorded requests, one JSON object per line.
  std::vector<std::string> requests() const;
  // Waits (bounded) until the double has read count requests: the library
  // then waits for the user there. false when it read another number.
  bool waitForRequests(size_t count, int timeoutMs = 15000) const;
  // The same, read: window type, words and length, and for 'w' the display
  // record the double found. Lines it cannot read come as type -1.
  std::vector<PopupRequest> parsedRequests() const;
  // The requests in short: "q", "v 5" (the word B of 'v', 't' and 0xA3),
  // "t 1/0" for the change tip, "w", "s", "r".
  std::vector<std::string> summary() const;

 private:
  std::unique_ptr<testsupport::ScratchDir> folder_;
  pid_t pid_ = -1;
};

// Removes the pop-up pipes of earlier runs.
void removePopupPipes();

#endif
