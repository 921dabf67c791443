// The PIN windows in-process on the offscreen platform: typing, the rules of
// each OK in their order with their messages, Cancel, and what the window
// manager and the Escape key cannot do. PIN blocks are opened by the key
// library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include <functional>

#include "ChangePinDlg.h"
#include "GetUserPin.h"
#include "PopWinRig.h"
#include "PopupBuild.h"
#include "PopupPipePaths.h"
#include "WindowRecorder.h"

namespace {

using popwintest::Bytes;
using popwintest::give;
using popwintest::Recorded;
using popwintest::RecordedKeyInit;

// Expected message texts, compared whole with what a window hands to showMessage. The first-PIN
// window has one length text, while the change-PIN window has one for the old PIN and one for the
// new, so the text alone tells which rule stopped an OK.
const char kLength[] = "USBKey密码长度为6-16位字符,建议包含字母,数字及符号。";
const char kOldLength[] = "USBKey原密码长度为6-16位字符,建议包含字母,数字及符号。";
const char kNewLength[] = "USBKey新密码长度为6-16位字符,建议包含字母,数字及符号。";
const char kMismatch[] = "两次输入的USBKey密码不一致，请重新设置";
const char kDefault[] = "修改密码不能为初始密码";

// The direct-link build answers the PIN characters: what was stored.
class DirectLinkBuild {
 public:
  // The build is a setting shared by the whole process, so it is switched before the window under
  // test gets its request and stays switched until the reply is out. Tests declare this object
  // ahead of the window for that reason.
  DirectLinkBuild() {
    popwin::setPopupBuild({"TUVKMAROVIAPopWin_DEZO", kPopupRequestPipeDezo, kPopupReplyPipeDezo, true});
  }
  // Sets the plain build's values instead of restoring saved ones, so the object suits tests that
  // start from the plain build. Without this, later tests in the same process would get bare
  // characters where they expect a 128-byte block.
  ~DirectLinkBuild() { popwin::setPopupBuild({"TUVKMAROVIAPopWin", kPopupRequestPipe, kPopupReplyPipe, false}); }
};

// Sends one key press per character straight to the field, so the window need not be shown or have
// the focus. The key code is 0 and the event carries only text, which lets a character without a
// key of its own, such as 中, arrive the same way as a letter.
void typeText(QLineEdit* edit, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

// For keys that act by their code, such as Backspace; typeText sends code 0 and cannot express
// them.
void pressKey(QLineEdit* edit, Qt::Key key) { QTest::keyClick(edit, key); }

// Reads the PIN out of a direct-link reply, where the characters follow a 10-byte header. The size
// check keeps begin() + 10 inside the reply, and the text returned for a short one makes the
// comparison fail with a readable value.
std::string charactersOf(const Bytes& reply) {
  if (reply.size() < 10) return "<short reply>";
  return std::string(reply.begin() + 10, reply.end());
}

TEST(PinWindowTypingTest, WhatIsTypedIsWhatIsStored) {
  DirectLinkBuild direct;
  struct Case {
    const char* name;
    std::function<void(QLineEdit*)> typing;
    std::string stored;
  };
  const Case cases[] = {
      {"upper case folded", [](QLineEdit* e) { typeText(e, "AbC12Z"); }, "abc12z"},
      {"punctuation dropped", [](QLineEdit* e) { typeText(e, "ab!c-1.2 3"); }, "abc123"},
      {"a Chinese character dropped", [](QLineEdit* e) { typeText(e, QString::fromUtf8("abc中123")); }, "abc123"},
      {"the 17th dropped", [](QLineEdit* e) { typeText(e, "abcdefghij1234567"); }, "abcdefghij123456"},
      {"a paste stores nothing",
       [](QLineEdit* e) {
         // If the paste were stored, the reply would read abcxyz123 and the field would show nine
         // asterisks.
         typeText(e, "abc");
         QApplication::clipboard()->setText("xyz");
         e->paste();
         typeText(e, "123");
       },
       "abc123"},
      {"typing in the middle stores nothing",
       [](QLineEdit* e) {
         // At position 2, between b and c, the x must vanish. end(false) then moves the cursor
         // behind the e without selecting anything, so the f is taken as the sixth character.
         typeText(e, "abcde");
         e->setCursorPosition(2);
         typeText(e, "x");
         e->end(false);
         typeText(e, "f");
       },
       "abcdef"},
      {"deleting the third of five keeps the rest in order",
       [](QLineEdit* e) {
         // Backspace at position 3 removes the character before the cursor, the c, and leaves
         // abde. Unlike the case above, nothing here moves the cursor to the end, so the expected
         // abde12 also requires typing to go on at the end after a deletion.
         typeText(e, "abcde");
         e->setCursorPosition(3);
         pressKey(e, Qt::Key_Backspace);
         typeText(e, "12");
       },
       "abde12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded<GetUserPin> window;
    ASSERT_EQ(give(window, popwintest::pinRequest('q', nullptr)), 0);
    QLineEdit* edit = window.edit("lineEdit");
    c.typing(edit);
    EXPECT_EQ(edit->text().toStdString(), std::string(c.stored.size(), '*'));
    // Every stored PIN in the table has at least six characters, so OK is enabled and a real click
    // reaches it.
    QTest::mouseClick(window.button("pushButton"), Qt::LeftButton);
    ASSERT_EQ(window.replies.size(), 1u);
    EXPECT_EQ(charactersOf(window.replies[0]), c.stored);
    EXPECT_TRUE(window.messages.empty());
  }
}

// The limit is tested from both sides: five characters leave OK disabled, the sixth enables it,
// and deleting one disables it again. No request is given first, because typing alone drives the
// button.
TEST(PinWindowTypingTest, OkIsEnabledFromTheSixthCharacter) {
  Recorded<GetUserPin> window;
  QLineEdit* edit = window.edit("lineEdit");
  QPushButton* ok = window.button("pushButton");
  typeText(edit, "abcde");
  EXPECT_FALSE(ok->isEnabled());
  typeText(edit, "f");
  EXPECT_TRUE(ok->isEnabled());
  pressKey(edit, Qt::Key_Backspace);
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_EQ(edit->text(), "*****");
}

TEST(PinWindowRepliesTest, PinEntryAnswersTheBlockOfEachBuild) {
  Bytes challenge;
  {
    Recorded<GetUserPin> window;
    // pinRequest also hands out the challenge it put in the request; it is needed again below to
    // open the block.
    ASSERT_EQ(give(window, popwintest::pinRequest('q', &challenge)), 0);
    typeText(window.edit("lineEdit"), "Secret123");
    QTest::mouseClick(window.button("pushButton"), Qt::LeftButton);
    ASSERT_EQ(window.replies.size(), 1u);
    const Bytes& reply = window.replies[0];
    ASSERT_EQ(reply.size(), 138u);
    // Byte 0 is the status, bytes 1 to 4 hold the first length with the low byte first, bytes 5 to
    // 8 the second length, here 0, and byte 9 repeats the first length just ahead of the data. 10
    // + 128 gives the 138 bytes.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 10), Bytes({0, 128, 0, 0, 0, 0, 0, 0, 0, 128}));
    const Bytes block(reply.begin() + 10, reply.end());
    EXPECT_EQ(popwintest::libraryOpensPin(block, challenge), "secret123");
    EXPECT_EQ(popwintest::rawPinBlock(block), popwintest::expectedPinBlock(challenge, "secret123"));
    EXPECT_EQ(window.edit("lineEdit")->text(), "");
  }
  {
    DirectLinkBuild direct;
    Recorded<GetUserPin> window;
    ASSERT_EQ(give(window, popwintest::pinRequest('u', &challenge)), 0);
    typeText(window.edit("lineEdit"), "abc123");
    QTest::mouseClick(window.button("pushButton"), Qt::LeftButton);
    ASSERT_EQ(window.replies.size(), 1u);
    EXPECT_EQ(window.replies[0], Bytes({0, 6, 0, 0, 0, 0, 0, 0, 0, 6, 'a', 'b', 'c', '1', '2', '3'}));
  }
}

// The two requests are refused for different reasons: the first states and carries 100 bytes,
// while the second states 144 but ends 11 bytes after the 9-byte header. Neither may count as a
// payload, so exec() still finds none.
TEST(PinWindowRepliesTest, ARequestWithoutItsPayloadIsRefused) {
  Recorded<GetUserPin> window;
  Bytes record = popwintest::pinRequest('q', nullptr);
  EXPECT_NE(give(window, popwintest::request('q', 0, 100, Bytes(100, 1))), 0);
  EXPECT_NE(give(window, Bytes(record.begin(), record.begin() + 20)), 0);  // word B 144, 11 bytes of it
  EXPECT_EQ(window.exec(), -1);  // never given a payload: answers status 1 without showing
  ASSERT_EQ(window.replies.size(), 1u);
  EXPECT_EQ(window.replies[0], Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Status 2 tells a cancelled window from a refused request, which gets status 1. Both lengths are
// 0, and the characters already typed are dropped from the field instead of being sent.
TEST(PinWindowRepliesTest, CancelAnswersStatus2) {
  Recorded<GetUserPin> pinEntry;
  Recorded<ChangePinDlg> changePin;
  give(pinEntry, popwintest::pinRequest('q', nullptr));
  give(changePin, popwintest::pinRequest('r', nullptr));
  typeText(pinEntry.edit("lineEdit"), "abc");
  QTest::mouseClick(pinEntry.button("pushButton_2"), Qt::LeftButton);
  QTest::mouseClick(changePin.button("pushButton_2"), Qt::LeftButton);
  for (const auto* replies : {&pinEntry.replies, &changePin.replies}) {
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(), Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  EXPECT_EQ(pinEntry.edit("lineEdit")->text(), "");
}

TEST(PinWindowRepliesTest, EscapeAndTheWindowManagerCannotCloseAWindow) {
  Recorded<GetUserPin> window;
  give(window, popwintest::pinRequest('q', nullptr));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Qt dialogs close on Escape by default, so the key is sent to the window itself and not to the
  // field.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.close());  // as the window manager's close
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.replies.empty());
  // After both attempts the window must still work: OK sends exactly one reply and hides it.
  typeText(window.edit("lineEdit"), "abc123");
  QTest::mouseClick(window.button("pushButton"), Qt::LeftButton);
  EXPECT_EQ(window.replies.size(), 1u);
  EXPECT_FALSE(window.isVisible());
}

// Types the fields of a window in order, then presses OK whatever its state.
template <class Window>
void submit(Window& window, const std::vector<std::pair<const char*, const char*>>& fields) {
  for (const auto& [name, text] : fields) typeText(window.edit(name), text);
  // Calls the slot by name instead of clicking, because OK is disabled below six characters and a
  // click would never reach the length rules. invokeMethod just returns false for an unknown name,
  // so a renamed slot shows up here as a missing message or reply.
  QMetaObject::invokeMethod(&window, "on_pushButton_clicked");
}

// The first case breaks two rules at once, so its message proves the order: abc12 against abc123
// is both too short and different, and the length text must win. 90817263 has eight characters and
// equals its confirmation, which leaves only the default-PIN rule to stop it.
TEST(KeyInitDlgTest, TheRulesInTheirOrder) {
  struct Case {
    const char* name;
    const char* pin;
    const char* confirmation;
    const char* message;
  };
  const Case cases[] = {
      {"new PIN too short, before a mismatch", "abc12", "abc123", kLength},
      {"the two differ", "abc123", "abc124", kMismatch},
      {"the default PIN", "90817263", "90817263", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedKeyInit window;
    give(window, popwintest::pinRequest('s', nullptr));
    submit(window, {{"lineEdit_2", c.pin}, {"lineEdit_3", c.confirmation}});
    EXPECT_TRUE(window.replies.empty());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].toStdString(), c.message);
    EXPECT_EQ(window.edit("lineEdit_2")->text(), "");
    EXPECT_EQ(window.edit("lineEdit_3")->text(), "");
    EXPECT_FALSE(window.button("pushButton")->isEnabled());
    // The fields are empty inside too: the same PIN again is taken whole.
    submit(window, {{"lineEdit_2", "abc987"}, {"lineEdit_3", "abc987"}});
    ASSERT_EQ(window.replies.size(), 1u);
    EXPECT_EQ(window.replies[0].size(), 138u);
  }
}

TEST(KeyInitDlgTest, TheFirstPinAnswersItsBlock) {
  Bytes challenge;
  RecordedKeyInit window;
  give(window, popwintest::pinRequest('s', &challenge));
  // The two entries differ only in case; typing folds both to newpin88, so they match and the
  // block opens to the folded form.
  submit(window, {{"lineEdit_2", "NewPin88"}, {"lineEdit_3", "newpin88"}});
  ASSERT_EQ(window.replies.size(), 1u);
  const Bytes& reply = window.replies[0];
  ASSERT_EQ(reply.size(), 138u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 10), Bytes({0, 128, 0, 0, 0, 0, 0, 0, 0, 128}));
  EXPECT_EQ(popwintest::libraryOpensPin(Bytes(reply.begin() + 10, reply.end()), challenge), "newpin88");
}

// leaveOnCancel answers the leaving question. While it is false, Cancel asks once, sends nothing
// and keeps the three characters; once it is true, the next Cancel sends status 2 and empties the
// field.
TEST(KeyInitDlgTest, CancelAsksFirst) {
  RecordedKeyInit window;
  give(window, popwintest::pinRequest('s', nullptr));
  typeText(window.edit("lineEdit_2"), "abc");
  QTest::mouseClick(window.button("pushButton_2"), Qt::LeftButton);
  EXPECT_EQ(window.leavingAsked, 1);
  EXPECT_TRUE(window.replies.empty());
  EXPECT_EQ(window.edit("lineEdit_2")->text(), "***");  // back to the window as it was
  window.leaveOnCancel = true;
  QTest::mouseClick(window.button("pushButton_2"), Qt::LeftButton);
  ASSERT_EQ(window.replies.size(), 1u);
  EXPECT_EQ(window.replies[0], Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(window.edit("lineEdit_2")->text(), "");
}

// The first case breaks three rules together: old and new PIN have five characters each, and the
// confirmation differs. Only the old PIN's text may appear, which fixes the order as old length,
// new length, mismatch, default PIN.
TEST(ChangePinDlgTest, TheRulesInTheirOrder) {
  struct Case {
    const char* name;
    const char* oldPin;
    const char* newPin;
    const char* confirmation;
    const char* message;
  };
  const Case cases[] = {
      {"old PIN too short, before the new one", "abc12", "abc12", "abc124", kOldLength},
      {"new PIN too short, before a mismatch", "abc123", "abc12", "abc124", kNewLength},
      {"new PIN and confirmation differ", "abc123", "abc456", "abc457", kMismatch},
      {"the default PIN", "abc123", "90817263", "90817263", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded<ChangePinDlg> window;
    give(window, popwintest::pinRequest('r', nullptr));
    submit(window, {{"lineEdit", c.oldPin}, {"lineEdit_2", c.newPin}, {"lineEdit_3", c.confirmation}});
    EXPECT_TRUE(window.replies.empty());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].toStdString(), c.message);
    for (const char* name : {"lineEdit", "lineEdit_2", "lineEdit_3"}) EXPECT_EQ(window.edit(name)->text(), "");
    EXPECT_FALSE(window.button("pushButton")->isEnabled());
  }
}

TEST(ChangePinDlgTest, BothBlocksUnderOneChallenge) {
  Bytes challenge;
  Recorded<ChangePinDlg> window;
  give(window, popwintest::pinRequest('r', &challenge));
  submit(window, {{"lineEdit", "Old12345"}, {"lineEdit_2", "new6789a"}, {"lineEdit_3", "new6789a"}});
  ASSERT_EQ(window.replies.size(), 1u);
  const Bytes& reply = window.replies[0];
  // 10 header bytes, the old PIN's block of 128, one length byte, the new PIN's block of 128 and a
  // closing 0 make 268. The blocks therefore start at 10 and 139, and both open with the same
  // challenge.
  ASSERT_EQ(reply.size(), 268u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 10), Bytes({0, 128, 0, 0, 0, 128, 0, 0, 0, 128}));
  EXPECT_EQ(reply[138], 128);
  EXPECT_EQ(reply[267], 0);
  const Bytes oldBlock(reply.begin() + 10, reply.begin() + 138);
  const Bytes newBlock(reply.begin() + 139, reply.begin() + 267);
  EXPECT_EQ(popwintest::libraryOpensPin(oldBlock, challenge), "old12345");
  EXPECT_EQ(popwintest::libraryOpensPin(newBlock, challenge), "new6789a");

  // The old PIN is not compared with the new one.
  Recorded<ChangePinDlg> same;
  give(same, popwintest::pinRequest('r', nullptr));
  submit(same, {{"lineEdit", "same1234"}, {"lineEdit_2", "same1234"}, {"lineEdit_3", "same1234"}});
  ASSERT_EQ(same.replies.size(), 1u);
  EXPECT_EQ(same.replies[0].size(), 268u);
}

}  // namespace
