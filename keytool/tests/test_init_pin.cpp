// InitPindlg driven as a user would: typing into both entries, the OK
// button's state, confirming, the boxes it shows and the PIN it hands back.
#include <gtest/gtest.h>

#include <cstring>

#include "DialogTestRig.h"
#include "InitPindlg.h"
#include "PinDialogHarness.h"
#include "PinInput.h"

namespace {

using keytooltest::Box;
using keytooltest::BoxAnswerer;
using keytooltest::DialogRun;
using keytooltest::Perform;
using keytooltest::Type;

const char kNew[] = "lineEdit_newPin1";
const char kAgain[] = "lineEdit_newPin2";
const char kTitle[] = "设置USBKey初始密码";

// This dialog hands back one PIN only, so the setup function leaves the old-PIN buffer unused.
struct Harness : keytooltest::PinDialogHarness<InitPindlg> {
  Harness() : PinDialogHarness("pushButton_ok", [](InitPindlg& d, char*, char* newPin) { d.SetPinBuffer(newPin); }) {}
};

void ExpectOneBox(const std::vector<Box>& boxes, const char* text) {
  keytooltest::ExpectOneWarningBox(boxes, kTitle, text);
}

using InitPinTyping = keytooltest::WithApp<::testing::TestWithParam<const char*>>;

// Both entries must hold the same PIN, so the text expected in the entry under test is filled into
// the other one. If the tested entry had stored anything else, the mismatch box would come up in
// place of the strength note.
TEST_P(InitPinTyping, EntryStoresOnlyCharactersTypedAtTheEnd) {
  const char* entry = GetParam();
  const char* other = std::strcmp(entry, kNew) == 0 ? kAgain : kNew;
  for (const keytooltest::TypingCase& c : keytooltest::TypingCases()) {
    SCOPED_TRACE(c.name);
    Harness h;
    QLineEdit* edit = h.Edit(entry);
    for (const keytooltest::PinStep& step : c.steps) {
      ASSERT_TRUE(Perform(edit, step)) << edit->text().toStdString();
    }
    EXPECT_EQ(edit->text().size(), static_cast<int>(std::strlen(c.stored)));
    ASSERT_TRUE(h.Fill(other, c.stored));
    ExpectOneBox(h.Confirm(), "您设置的密码强度为：中");
    ASSERT_TRUE(h.run->Wait());
    EXPECT_EQ(*h.run->result(), 0);
    EXPECT_STREQ(h.newPin, c.stored);
  }
}

// substr(9) drops "lineEdit_", which leaves newPin1 and newPin2 as the case names.
INSTANTIATE_TEST_SUITE_P(EachEntry, InitPinTyping, ::testing::Values(kNew, kAgain),
                         [](const auto& info) { return std::string(info.param).substr(9); });

using InitPinConfirm = keytooltest::WithApp<::testing::Test>;

// OK is enabled while both entries are still untouched and follows their lengths from the first
// typing on. The steps take each entry over the limit of six in turn.
TEST_F(InitPinConfirm, OkNeedsSixCharactersInBothEntries) {
  Harness h;
  EXPECT_TRUE(h.Ok()->isEnabled());
  ASSERT_TRUE(h.Fill(kNew, "abc12"));
  EXPECT_FALSE(h.Ok()->isEnabled());
  // Fill adds to what the entry holds: "abc12" and "3" make the six characters "abc123". OK stays
  // off because the other entry is still empty.
  ASSERT_TRUE(h.Fill(kNew, "3"));
  EXPECT_FALSE(h.Ok()->isEnabled());
  ASSERT_TRUE(h.Fill(kAgain, "abc12"));
  EXPECT_FALSE(h.Ok()->isEnabled());
  ASSERT_TRUE(h.Fill(kAgain, "3"));
  EXPECT_TRUE(h.Ok()->isEnabled());
  // One Backspace brings the first entry back to five characters, so the button must also be
  // turned off again, not just on.
  ASSERT_TRUE(Perform(h.Edit(kNew), keytooltest::Press(Qt::Key_Backspace)));
  EXPECT_FALSE(h.Ok()->isEnabled());
}

// Each refusal must leave the dialog open and empty, ready for a second try that succeeds.
TEST_F(InitPinConfirm, RejectedPinsShowTheirBoxAndEmptyBothEntries) {
  struct Case {
    const char* name;
    const char* fresh;
    const char* again;
    const char* text;  // nullptr: the length error
  };
  // "123456" has just the six characters needed and so gets past the length check to fail on
  // strength. In the two cases with an entry of five the entries differ as well, yet the length
  // error is expected, so length is checked before equality.
  const Case cases[] = {
      {"nothing typed, OK as the dialog opens", "", "", nullptr},
      {"first entry of 5", "abc12", "abc12345", nullptr},
      {"second entry of 5", "abc12345", "abc12", nullptr},
      {"mismatch", "abc12345", "abc12346", "新密码前后输入不一致，请检查并重新设置"},
      {"letters only are weak", "abcdefg", "abcdefg",
       "您设置的密码过于简单，强度较弱，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）"},
      {"digits only are weak", "123456", "123456",
       "您设置的密码过于简单，强度较弱，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(h.Fill(kNew, c.fresh));
    ASSERT_TRUE(h.Fill(kAgain, c.again));
    // A short entry disables OK (tested above); it is enabled here to reach
    // the check behind it, as OK is when the dialog opens.
    h.Ok()->setEnabled(true);
    ExpectOneBox(h.Confirm(), c.text);
    // The dialog has not ended, and nothing has been written to the caller's buffer.
    EXPECT_FALSE(h.run->result().has_value());
    EXPECT_TRUE(h.Edit(kNew)->text().isEmpty());
    EXPECT_TRUE(h.Edit(kAgain)->text().isEmpty());
    EXPECT_STREQ(h.newPin, "");

    // The second try goes into the same dialog. Text left over from the refused PIN would be part
    // of the result, so getting exactly "init2024" shows that what was stored went away along with
    // what was shown.
    ASSERT_TRUE(h.Fill(kNew, "init2024"));
    ASSERT_TRUE(h.Fill(kAgain, "init2024"));
    ExpectOneBox(h.Confirm(), "您设置的密码强度为：中");
    ASSERT_TRUE(h.run->Wait());
    EXPECT_EQ(*h.run->result(), 0);
    EXPECT_STREQ(h.newPin, "init2024");
  }
}

// Cancelling gives -100, closing gives 0. An accepted PIN gives 0 too, so a caller has to look at
// the buffer to tell closing from success; both entries are valid here to show that it stays
// empty.
TEST_F(InitPinConfirm, CancelEndsWithMinus100AndClosingWithZero) {
  for (const char* button : {"pushButton_cancel", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(button ? button : "window manager");
    Harness h;
    ASSERT_TRUE(h.Fill(kNew, "abc12345"));
    ASSERT_TRUE(h.Fill(kAgain, "abc12345"));
    EXPECT_EQ(keytooltest::EndDialog(&h.dialog, *h.run, button), button ? -100 : 0);
    EXPECT_STREQ(h.newPin, "");
  }
}

}  // namespace
