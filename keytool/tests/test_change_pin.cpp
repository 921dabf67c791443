// ChangePin driven as a user would: typing into each entry, confirming,
// the boxes it shows and the PINs it hands back.
#include <gtest/gtest.h>

#include <cstring>

#include "ChangePin.h"
#include "DialogTestRig.h"
#include "PinDialogHarness.h"
#include "PinInput.h"

namespace {

using keytooltest::Box;
using keytooltest::BoxAnswerer;
using keytooltest::DialogRun;
using keytooltest::Perform;
using keytooltest::Type;

const char kOld[] = "lineEdit_oldPin";
const char kNew[] = "lineEdit_newPin1";
const char kAgain[] = "lineEdit_newPin2";
const char kMedium[] = "您设置的密码强度为：中";

// Names the button that Confirm presses and binds the two buffers, oldPin and newPin, in which the
// dialog leaves the PINs it accepted.
struct Harness : keytooltest::PinDialogHarness<ChangePin> {
  Harness()
      : PinDialogHarness("btn_OK", [](ChangePin& d, char* oldPin, char* newPin) { d.SetPinBuffers(oldPin, newPin); }) {}
  bool Empty() {
    return Edit(kOld)->text().isEmpty() && Edit(kNew)->text().isEmpty() &&
           Edit(kAgain)->text().isEmpty();
  }
};

void ExpectOneBox(const std::vector<Box>& boxes, const char* title, const char* text) {
  keytooltest::ExpectOneWarningBox(boxes, title, text);
}

using ChangePinTyping = keytooltest::WithApp<::testing::TestWithParam<const char*>>;

// Runs each typing case against one entry in a new dialog, then finishes the change to learn what
// that entry really stored.
TEST_P(ChangePinTyping, EntryStoresOnlyCharactersTypedAtTheEnd) {
  const char* entry = GetParam();
  for (const keytooltest::TypingCase& c : keytooltest::TypingCases()) {
    SCOPED_TRACE(c.name);
    Harness h;
    QLineEdit* edit = h.Edit(entry);
    for (const keytooltest::PinStep& step : c.steps) {
      ASSERT_TRUE(Perform(edit, step)) << edit->text().toStdString();
    }
    // Only the length is compared here; the characters themselves are checked below through the
    // handed-back PINs.
    EXPECT_EQ(edit->text().size(), static_cast<int>(std::strlen(c.stored)));

    // The other entries complete a change that the dialog accepts, so the
    // handed-back PINs show what the entry held.
    const char* old = std::strcmp(entry, kOld) == 0 ? nullptr : "qq11qq11";
    // When a new-PIN entry is under test, the other one gets the same stored text, as the two must
    // match. When the old-PIN entry is under test, both get "zz99zz99", which differs from the old
    // PIN.
    const char* fresh = std::strcmp(entry, kOld) == 0 ? "zz99zz99" : c.stored;
    if (old) {
      ASSERT_TRUE(h.Fill(kOld, old));
    }
    if (std::strcmp(entry, kNew) != 0) {
      ASSERT_TRUE(h.Fill(kNew, fresh));
    }
    if (std::strcmp(entry, kAgain) != 0) {
      ASSERT_TRUE(h.Fill(kAgain, fresh));
    }
    ExpectOneBox(h.Confirm(), "修改该USBKey密码", kMedium);
    ASSERT_TRUE(h.run->Wait());
    EXPECT_EQ(*h.run->result(), 0);
    EXPECT_STREQ(h.oldPin, old ? old : c.stored);
    EXPECT_STREQ(h.newPin, fresh);
  }
}

// substr(9) drops "lineEdit_", so the cases are named oldPin, newPin1 and newPin2; a test name may
// hold no other signs than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachEntry, ChangePinTyping, ::testing::Values(kOld, kNew, kAgain),
                         [](const auto& info) { return std::string(info.param).substr(9); });

using ChangePinConfirm = keytooltest::WithApp<::testing::Test>;

// After each refusal the same dialog must stay open, with its entries and both buffers empty, and
// then accept a proper change.
TEST_F(ChangePinConfirm, RejectedChangesShowTheirBoxAndEmptyEveryEntry) {
  struct Case {
    const char* name;
    const char* old;
    const char* fresh;
    const char* again;
    const char* title;
    const char* text;  // nullptr: the length error
  };
  // The length limit is six: five characters are refused here and "old123" is accepted below.
  // "confirmation of 5" also differs from the new PIN, so its length error shows that length is
  // checked before equality. "new equals old" uses a PIN of medium strength, so strength is not
  // what refuses it. The strength boxes have a title of their own, with one more character than
  // the others.
  const Case cases[] = {
      {"old PIN of 5", "abc12", "xyz12345", "xyz12345", "修改USBKey密码", nullptr},
      {"new PIN of 5", "abc12345", "xyz12", "xyz12", "修改USBKey密码", nullptr},
      {"confirmation of 5", "abc12345", "xyz12345", "xyz12", "修改USBKey密码", nullptr},
      {"mismatch", "abc12345", "xyz12345", "xyz12346", "修改USBKey密码",
       "新密码前后输入不一致，请检查并重新设置"},
      {"new equals old", "abc12345", "abc12345", "abc12345", "修改USBKey密码",
       "新旧密码不能相同，请检查并重新输入"},
      {"letters only are weak", "abc12345", "abcdefgh", "abcdefgh", "修改该USBKey密码",
       "您设置的密码强度为：弱，不能进行修改，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）"},
      {"digits only are weak", "abc12345", "12345678", "12345678", "修改该USBKey密码",
       "您设置的密码强度为：弱，不能进行修改，请重新设置密码（推荐密码组合为：大小写字母混合，或字母与数字混合）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(h.Fill(kOld, c.old));
    ASSERT_TRUE(h.Fill(kNew, c.fresh));
    ASSERT_TRUE(h.Fill(kAgain, c.again));
    ExpectOneBox(h.Confirm(), c.title, c.text);
    // No result means that the dialog is still running after the box.
    EXPECT_FALSE(h.run->result().has_value());
    EXPECT_TRUE(h.Empty());
    EXPECT_STREQ(h.oldPin, "");
    EXPECT_STREQ(h.newPin, "");

    // What the entries show is what they hold: typing afresh is taken whole.
    ASSERT_TRUE(h.Fill(kOld, "old123"));
    ASSERT_TRUE(h.Fill(kNew, "new4567"));
    ASSERT_TRUE(h.Fill(kAgain, "new4567"));
    ExpectOneBox(h.Confirm(), "修改该USBKey密码", kMedium);
    ASSERT_TRUE(h.run->Wait());
    EXPECT_EQ(*h.run->result(), 0);
    EXPECT_STREQ(h.oldPin, "old123");
    EXPECT_STREQ(h.newPin, "new4567");
  }
}

// Letter case does not count: "abc12346" and "ABC12346" match as new PIN and confirmation, and the
// old PIN typed as "Abc12345" comes back as "abc12345".
TEST_F(ChangePinConfirm, MediumPinIsAcceptedAndHandedBack) {
  Harness h;
  ASSERT_TRUE(h.Fill(kOld, "Abc12345"));
  ASSERT_TRUE(h.Fill(kNew, "abc12346"));
  ASSERT_TRUE(h.Fill(kAgain, "ABC12346"));
  ExpectOneBox(h.Confirm(), "修改该USBKey密码", kMedium);
  ASSERT_TRUE(h.run->Wait());
  EXPECT_EQ(*h.run->result(), 0);
  EXPECT_STREQ(h.oldPin, "abc12345");
  EXPECT_STREQ(h.newPin, "abc12346");
}

// Zero is also the result of an accepted change, so after closing the window only the empty
// buffers tell that no PIN was given. The entries hold a valid change in both rounds, which shows
// that leaving the dialog does not hand it back.
TEST_F(ChangePinConfirm, CancelEndsWithMinus100AndClosingWithZero) {
  for (const char* button : {"btn_Cancel", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(button ? button : "window manager");
    Harness h;
    ASSERT_TRUE(h.Fill(kOld, "abc12345"));
    ASSERT_TRUE(h.Fill(kNew, "xyz12345"));
    ASSERT_TRUE(h.Fill(kAgain, "xyz12345"));
    // A null button name stands for closing through the window manager.
    EXPECT_EQ(keytooltest::EndDialog(&h.dialog, *h.run, button), button ? -100 : 0);
    EXPECT_STREQ(h.oldPin, "");
    EXPECT_STREQ(h.newPin, "");
  }
}

}  // namespace
