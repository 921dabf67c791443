// One PIN dialog shown for a test with its zero-filled PIN buffers: its
// entries filled as a user types, its OK clicked and the boxes it showed;
// and the fixture that starts the application.
#ifndef TUVK_KEYTOOL_TESTS_PIN_DIALOG_HARNESS_H
#define TUVK_KEYTOOL_TESTS_PIN_DIALOG_HARNESS_H

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <optional>
#include <vector>

#include "DialogTestRig.h"
#include "PinInput.h"

namespace keytooltest {

template <typename Dialog>
class PinDialogHarness {
public:
  // The buffers are handed to the dialog by `attach` before it is shown.
  template <typename Attach>
  PinDialogHarness(const char* okButton, Attach attach) : okButton_(okButton) {
    attach(dialog, oldPin, newPin);
    run.emplace(&dialog);
  }

  QLineEdit* Edit(const char* name) { return dialog.template findChild<QLineEdit*>(name); }
  QPushButton* Ok() { return dialog.template findChild<QPushButton*>(okButton_); }
  bool Fill(const char* name, const char* text) { return Perform(Edit(name), Type(text)); }
  // Clicks OK; the boxes it showed.
  std::vector<Box> Confirm() {
    BoxAnswerer answerer;
    QTest::mouseClick(Ok(), Qt::LeftButton);
    Spin(50);
    return answerer.boxes();
  }

  char oldPin[64] = {};
  char newPin[64] = {};
  Dialog dialog;
  std::optional<DialogRun> run;

private:
  const char* okButton_;
};

// Tests of dialogs: the application runs.
template <typename Base>
class WithApp : public Base {
protected:
  void SetUp() override { ASSERT_TRUE(StartApp()); }
};

}  // namespace keytooltest

#endif
