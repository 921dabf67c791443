// The PIN windows in-process, with their way out recorded instead of taken:
// replies and message boxes are kept for the test, and the first-PIN
// window's leaving box answers as the test says.
#ifndef TUVK_POPWIN_TESTS_WINDOWRECORDER_H
#define TUVK_POPWIN_TESTS_WINDOWRECORDER_H

#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>
#include <vector>

#include "KeyInitDlg.h"
#include "PopWinRig.h"

namespace popwintest {

template <class Window>
class Recorded : public Window {
 public:
  std::vector<Bytes> replies;
  std::vector<QString> messages;

  void showMessage(const QString& text) override { messages.push_back(text); }

  QLineEdit* edit(const char* name) { return this->template findChild<QLineEdit*>(name); }
  QPushButton* button(const char* name) { return this->template findChild<QPushButton*>(name); }

 protected:
  void sendReply(const unsigned char* record, int length) override { replies.emplace_back(record, record + length); }
};

class RecordedKeyInit : public Recorded<KeyInitDlg> {
 public:
  bool leaveOnCancel = false;
  int leavingAsked = 0;

 protected:
  bool confirmLeaving() override {
    ++leavingAsked;
    return leaveOnCancel;
  }
};

// Hands a request to a window as the main loop does; 0 when it takes it.
template <class Window>
int give(Window& window, const Bytes& record) {
  return window.SetMsg(reinterpret_cast<const tagPopMsgStruct*>(record.data()), static_cast<int>(record.size()));
}

}  // namespace popwintest

#endif
