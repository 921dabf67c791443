// The tip, message and confirmation windows in-process (offscreen): their
// texts, sizes and replies, the transaction lines of the display record, and
// the countdown of the settings file's time-out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

#include "CloseWaiter.h"
#include "DisplayRecord.h"
#include "DisplayRecordWriter.h"
#include "KeyShm.h"
#include "Log.h"
#include "PackageConfig.h"
#include "PinConfirm.h"
#include "PopWinRig.h"
#include "TestSupport.h"
#include "XmlShow.h"
#include "msgDlg.h"

namespace {

using popwintest::Bytes;

// Drives the window classes in the test's own process, through subclasses that override how a
// window replies and starts its waiting thread. A request record goes in through give, the answers
// land in a vector of byte strings, and the test calls checkclose or updateCountdown itself to
// move a window on. The display record tests put shared memory and a semaphore at system-wide
// names and read them through read_from_shm or a newly built confirmation window. The static
// g_bClose flags, the machine settings path and those shared names outlive a single test, so tests
// put them back when they are done.
const Bytes kStatusDone = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// A reply is ten bytes, and the first carries the outcome: 0 for done, 2 for cancelled. Comparing
// whole vectors also checks the length and that the other nine bytes are zero.
const Bytes kStatusCancelled = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A tip window whose replies are recorded and whose waiting thread is not
// started (the test plays the thread through the flag).
template <class Window>
class QuietTip : public Window {
 public:
  // One entry for each sendReply call, in call order, so the size shows how often the window
  // answered.
  std::vector<Bytes> replies;
  int waitersStarted = 0;
  // The base class depends on the template parameter, so the compiler needs both this-> and the
  // template keyword to parse findChild<QTextEdit*> as a call.
  QString tipText() const { return this->template findChild<QTextEdit*>("textEdit")->toPlainText(); }

 protected:
  // Copies the bytes during the call, so the entry stays valid even if the window's record buffer
  // does not.
  void sendReply(const unsigned char* record, int length) override { replies.emplace_back(record, record + length); }
  void startWaiter() override { ++waitersStarted; }
};

// A template because the three window classes are used here without relying on a common base for
// SetMsg. The record's length travels with the pointer, which is how a message text without a zero
// byte can still have an end.
template <class Window>
int give(Window& window, const Bytes& record) {
  return window.SetMsg(reinterpret_cast<const tagPopMsgStruct*>(record.data()), static_cast<int>(record.size()));
}

TEST(PinConfirmTest, ParagraphAndSizeFollowByteOne) {
  struct Case {
    std::uint32_t wordA, wordB;
    QSize size;
    const char* paragraph;  // empty: none
  };
  // The low byte of wordA picks the paragraph and the height: 0 gives 335 and the tries left from
  // wordB, 1 gives 315 and the change text, 2 gives 355 and no paragraph. 0x0101 has the low byte
  // 1, so it must look exactly like 1.
  const Case cases[] = {
      {0, 2, {385, 335}, "尊敬的客户,您还有2次尝试输入USBKey密码的机会，请确认您输入的USBKey密码为正确的密码！"},
      {0, 5, {385, 335}, "您还有5次尝试输入"},
      {1, 0, {385, 315}, "您将要修改USBKey密码"},
      {0x0101, 0, {385, 315}, "您将要修改USBKey密码"},  // only the low byte counts
      {2, 0, {385, 355}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wordA);
    QuietTip<PinConfirm> window;
    EXPECT_EQ(give(window, popwintest::request('t', c.wordA, c.wordB)), 0);
    EXPECT_EQ(window.waitersStarted, 1);
    // SetMsg itself sends the reply, before the window is shown or closed, so exactly one entry is
    // expected here already.
    EXPECT_EQ(window.replies, std::vector<Bytes>({kStatusDone}));  // answered at once
    EXPECT_EQ(window.size(), c.size);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Marovia证书管理工具（Tuvk）"));
    const QString tip = window.tipText();
    if (*c.paragraph != 0) {
      EXPECT_TRUE(tip.contains(QString::fromUtf8(c.paragraph))) << tip.toStdString();
    } else {
      // With no paragraph to look for, the test checks that the opening words of the tries text
      // and the verb of the change text are both absent.
      EXPECT_FALSE(tip.contains(QString::fromUtf8("尊敬的客户"))) << tip.toStdString();
      EXPECT_FALSE(tip.contains(QString::fromUtf8("修改"))) << tip.toStdString();
    }
    // The closing sentence about the key's button belongs to all the variants, including the one
    // without a paragraph.
    EXPECT_TRUE(tip.contains(QString::fromUtf8("如果正确请点击USBKey的“确认”按键")));
  }
}

// The flag the waiting thread sets closes the window on the next check;
// the tip itself never answers a second time.
TEST(PinConfirmTest, TheFlagClosesTheWindowWithoutAnotherReply) {
  for (const int flag : {popwin::kCloseRequested, popwin::kForeignRequest}) {
    auto* window = new QuietTip<PinConfirm>;
    give(*window, popwintest::request('t', 0, 2));
    window->show();
    // With the flag still at kWaitingForClose a check must change nothing. This shows that the
    // later closing comes from the flag and not from checkclose as such.
    window->checkclose();
    EXPECT_TRUE(window->isVisible());
    PinConfirm::g_bClose = flag;
    window->checkclose();
    EXPECT_FALSE(window->isVisible());
    // Reads the window after it has closed, so closing must hide it and not free it; the delete
    // below is the one that ends it.
    EXPECT_EQ(window->replies.size(), 1u);
    delete window;
    // g_bClose is static and shared by all PinConfirm windows. Left set, it would close the next
    // window at its first check.
    PinConfirm::g_bClose = popwin::kWaitingForClose;
  }
}

TEST(XmlShowTest, AnswersTheCloseRequestAfterClosingAndAForeignOneNotAtAll) {
  for (const int flag : {popwin::kCloseRequested, popwin::kForeignRequest}) {
    auto* window = new QuietTip<XmlShow>;
    EXPECT_EQ(give(*window, popwintest::request('w', 0, 1)), 0);
    EXPECT_EQ(window->waitersStarted, 1);
    EXPECT_EQ(window->replies, std::vector<Bytes>({kStatusDone}));
    EXPECT_EQ(window->size(), QSize(391, 556));
    window->show();
    XmlShow::g_bClose = flag;
    window->checkclose();
    EXPECT_FALSE(window->isVisible());
    // Unlike PinConfirm, this window answers a second time once it closes on kCloseRequested: one
    // reply for SetMsg plus one for the close makes 2. On kForeignRequest the count stays at 1.
    const std::size_t expected = flag == popwin::kCloseRequested ? 2 : 1;
    ASSERT_EQ(window->replies.size(), expected);
    // Holds for both flags: the last entry is the close answer in one case and the SetMsg answer
    // in the other, and the two have the same bytes.
    EXPECT_EQ(window->replies.back(), kStatusDone);
    window->checkclose();  // the timer has stopped; nothing answers twice
    EXPECT_EQ(window->replies.size(), expected);
    delete window;
    XmlShow::g_bClose = popwin::kWaitingForClose;
  }
}

// Points the user's settings at a scratch folder through XDG_CONFIG_HOME and the machine's
// settings at a scratch file, so that real settings cannot influence the labels.
class CountdownTest : public ::testing::Test {
 protected:
  void SetUp() override { packageconfig::SetMachinePathForTest(QString::fromStdString(machine_)); }
  // The empty path withdraws the override, since the setting is global and the scratch folder goes
  // away with the fixture.
  void TearDown() override { packageconfig::SetMachinePathForTest(QString()); }

  // The label after each of `ticks` ticks, with the user's settings file
  // holding `config` (no file when null) and the machine's default `machine`.
  std::vector<QString> labels(const char* config, int ticks, const char* machine = nullptr) {
    // Both files are removed before either text is written, so a second call in the same test
    // starts without the files of the first. They are in place before the window is built.
    for (const auto& [path, text] : {std::make_pair(user_, config), std::make_pair(machine_, machine)}) {
      unlink(path.c_str());
      if (text != nullptr) testsupport::WriteAll(path, text);
    }
    QuietTip<XmlShow> window;
    std::vector<QString> seen;
    QLabel* label = window.findChild<QLabel*>("label");
    EXPECT_TRUE(label->text().isEmpty());  // empty until the first tick
    for (int i = 0; i < ticks; ++i) {
      // Calls the tick directly, so six ticks take no real time and the labels do not depend on
      // timing.
      window.updateCountdown();
      seen.push_back(label->text());
    }
    return seen;
  }
  testsupport::ScratchDir dir_;
  // The members below are initialised in the order they are declared and build on one another:
  // config_ needs dir_, xdg_ and made_ need config_. SetUp runs after all of them, so machine_ is
  // ready when it is used.
  std::string config_ = dir_.file("xdg");
  testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
  // Exists for its side effect: it creates the folder that must be there before labels can write
  // the user's file.
  bool made_ = QDir().mkpath(QString::fromStdString(config_ + "/tuvk-marovia-native"));
  std::string user_ = config_ + "/tuvk-marovia-native/config";
  std::string machine_ = dir_.file("machine-config");
};

QString remaining(int seconds) { return QString::fromUtf8("剩余时间：%1秒").arg(seconds); }

TEST_F(CountdownTest, CountsDownToZeroAndStaysThere) {
  // The first tick shows the full value and does not subtract: with Time 3 the six labels are 3,
  // 2, 1, 0, 0, 0. The count stops at zero and never turns negative.
  EXPECT_EQ(labels("{\"Time\": 3}", 6),
            std::vector<QString>({remaining(3), remaining(2), remaining(1), remaining(0), remaining(0), remaining(0)}));
}

TEST_F(CountdownTest, TheUsersTimeOutOverTheMachineDefault) {
  EXPECT_EQ(labels("{\"Time\": 30}", 1, "{\"Time\": 90}"), std::vector<QString>({remaining(30)}));
  // Without a user file the machine's 90 applies; in the line above, the user's 30 wins although
  // the machine file is present.
  EXPECT_EQ(labels(nullptr, 1, "{\"Time\": 90}"), std::vector<QString>({remaining(90)}));
}

TEST_F(CountdownTest, WithoutAWholeNumberShowsZeroFromTheFirstTick) {
  // A string, null, a missing key, broken JSON, a negative number and a fraction are all treated
  // like an absent file. No machine file is written here, so nothing else can supply a number.
  for (const char* config : {static_cast<const char*>(nullptr), "{\"Time\": \"3\"}", "{\"Time\": null}", "{}",
                             "not json", "{\"Time\": -4}", "{\"Time\": 2.5}"}) {
    SCOPED_TRACE(config == nullptr ? "no file" : config);
    EXPECT_EQ(labels(config, 2), std::vector<QString>({remaining(0), remaining(0)}));
  }
}

TEST(ParseFieldsTest, Table) {
  using Lines = QList<QPair<QString, QString>>;
  auto line = [](const char* caption, const char* value) {
    return qMakePair(QString::fromUtf8(caption), QString::fromUtf8(value));
  };
  struct Case {
    const char* what;
    const char* xml;
    Lines lines;
  };
  // Exactly one trailing colon goes, full-width or ASCII, and blanks are trimmed before that but
  // not after. For "  金额 ： " trimming leaves "金额 ：", and dropping the colon leaves "金额 " with its
  // inner blank. Lines whose name is empty at the end are left out, and only the first Fields
  // directly under the root counts.
  const Case cases[] = {
      {"full-width colon dropped once",
       "<T><Fields><F name=\"收款人：：\">张三</F></Fields></T>",
       {line("收款人：", "张三")}},
      {"ASCII colon dropped once",
       "<T><Fields><F name=\"Amount::\">10.00</F></Fields></T>",
       {line("Amount:", "10.00")}},
      {"blanks trimmed before the colon", "<T><Fields><F name=\"  金额 ： \">5</F></Fields></T>", {line("金额 ", "5")}},
      {"blanks around a caption", "<T><Fields><F name=\"  账号  \">6222</F></Fields></T>", {line("账号", "6222")}},
      {"empty, missing and colon-only names",
       "<T><Fields><F name=\"\">a</F><F>b</F><F name=\"：\">c</F>"
       "<F name=\"ok\">d</F></Fields></T>",
       {line("ok", "d")}},
      {"a second Fields ignored",
       "<T><Other/><Fields><F name=\"a\">1</F></Fields><Fields><F name=\"b\">2</F></Fields></T>",
       {line("a", "1")}},
      {"text and comments between lines",
       "<T><Fields>x<!-- c --><F name=\"a\">1<b>2</b></F></Fields></T>",
       {line("a", "12")}},
      {"no Fields", "<T><F name=\"a\">1</F></T>", {}},
      {"Fields deeper than the root's children", "<T><X><Fields><F name=\"a\">1</F></Fields></X></T>", {}},
      {"not XML", "Payee: someone", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(popwin::parseFields(QByteArray(c.xml)), c.lines);
  }
}

// A message box runs modally; the test answers it from inside its loop.
struct MessageRun {
  QString text;
  Qt::Alignment alignment;
  QStringList buttons;
  std::vector<Bytes> replies;
};

// Writes replies to a vector owned by the caller instead of a member, so they can still be read
// after the window is gone. The vector must outlive the window.
class RecordingMsgDlg : public msgDlg {
 public:
  explicit RecordingMsgDlg(std::vector<Bytes>* sink) : sink_(sink) {}

 protected:
  void sendReply(const unsigned char* record, int length) override { sink_->emplace_back(record, record + length); }

 private:
  std::vector<Bytes>* sink_;
};

MessageRun runMessage(const Bytes& record, const char* press) {
  MessageRun run;
  auto* window = new RecordingMsgDlg(&run.replies);
  EXPECT_EQ(give(*window, record), 0);
  // Queued before exec, so it fires inside the box's own event loop. A direct call placed after
  // exec would run only once the box had been answered.
  QTimer::singleShot(0, [&run, press] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
      run.text = label->text();
      run.alignment = label->alignment();
    }
    // Collects all the captions before the click below, while the box is still complete. The
    // caption in press has to match a button exactly, since the click is what ends the box.
    for (QPushButton* button : box->findChildren<QPushButton*>()) run.buttons << button->text();
    for (QPushButton* button : box->findChildren<QPushButton*>())
      if (button->text() == QString::fromUtf8(press)) button->click();
  });
  window->exec();
  // Qt holds back deleteLater requests until control returns to a suitable event loop, and a plain
  // test has none. Naming the event type carries out such deletions now, before run and its vector
  // leave this function.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return run;
}

TEST(MsgDlgTest, EachCodesTextAndAlignment) {
  const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  // The text bytes are the UTF-8 form of 你好, then a zero, then an x that must not appear: the text
  // ends at the first zero byte.
  Bytes carried = popwintest::request('v', 0xE3, 0, Bytes{0xE4, 0xBD, 0xA0, 0xE5, 0xA5, 0xBD, 0, 'x'});
  struct Case {
    Bytes record;
    const char* text;
    Qt::Alignment alignment;
  };
  // The low byte of wordA selects the text. For 0xE1 wordB is the number of tries left: 3 is put
  // into the sentence, while 0 switches to the text for a locked key. 0xE3 shows the text carried
  // in the record, and the unassigned 0x42 gives an empty box that is still answered.
  const Case cases[] = {
      {popwintest::request('v', 1, 0), "未检测到USBKey，请插入USBKey！", centred},
      {popwintest::request('v', 2, 0), "USBKey密码修改失败，请重试！", left},
      {popwintest::request('v', 3, 0),
       "USBKey密码修改成功，请牢记！\r\nUSBKey密码若连续输错6次将会被锁定，需到网点进行处理", left},
      {popwintest::request('v', 4, 0), "操作超时", centred},
      {popwintest::request('v', 5, 0), "取消操作", centred},
      {popwintest::request('v', 6, 0),
       "USBKey密码设置成功，请牢记！\r\nUSBKey密码若连续输错6次将会被锁定，需到网点进行处理", left},
      {popwintest::request('v', 7, 0), "USBKey新密码长度为6-16位字符,建议包含字母,数字及符号。", left},
      {popwintest::request('v', 0xE1, 3), "USBKey密码输入有误，还有3次机会，请核对后重新输入。", left},
      {popwintest::request('v', 0xE1, 0), "USBKey密码连续输错6次已被锁定，需要到网点进行处理。", left},
      {popwintest::request('v', 0xE2, 0), "USBKey密码为初始密码，请在管理工具中修改初始密码后使用。", left},
      {carried, "你好", left},
      {popwintest::request('v', 0xE3, 0, Bytes{'a', 'b', 'c'}), "abc", left},  // no zero byte: up to the end
      {popwintest::request('v', 0x42, 0), "", left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MessageRun run = runMessage(c.record, "确定");
    EXPECT_EQ(run.text, QString::fromUtf8(c.text));
    EXPECT_EQ(run.alignment, c.alignment);
    EXPECT_EQ(run.buttons, QStringList({QString::fromUtf8("确定")}));
    EXPECT_EQ(run.replies, std::vector<Bytes>({kStatusDone}));
  }
}

TEST(MsgDlgTest, CancelExactlyWhenBitsEightToFifteenAreSet) {
  struct Case {
    std::uint32_t wordA;
    bool cancel;
  };
  // Only the second byte of wordA decides. 0x01E1 has 0x01 there and 0x8000 has 0x80, so both get
  // the button. 0x10000E1 has a bit set higher up but 0x00 in that byte, so it does not.
  for (const Case c :
       {Case{0x01E1, true}, Case{0xFF04, true}, Case{0x8000, true}, Case{0x00E1, false}, Case{0x10000E1, false}}) {
    SCOPED_TRACE(c.wordA);
    const Bytes record = popwintest::request('v', c.wordA, 3);
    const MessageRun ok = runMessage(record, "确定");
    EXPECT_EQ(ok.buttons.contains(QString::fromUtf8("取消")), c.cancel);
    EXPECT_EQ(ok.replies, std::vector<Bytes>({kStatusDone}));
    if (c.cancel) {
      // Each run builds a new window from the same record, so the cancelled answer cannot be mixed
      // up with the one from the run before.
      EXPECT_EQ(runMessage(record, "取消").replies, std::vector<Bytes>({kStatusCancelled}));
    }
  }
}

// The display record as the window reads it; the records are written as
// the library writes them.
class DisplayRecordTest : public ::testing::Test {
 protected:
  // The names are system-wide and survive a process, so they are cleared before the test as well
  // as after it. A run that was broken off would otherwise leave a record for this one.
  void SetUp() override { popwintest::removeDisplayRecord(); }
  void TearDown() override { popwintest::removeDisplayRecord(); }
  static QString read() {
    QString text;
    popwin::read_from_shm(text);
    return text;
  }
};

const char kTrade[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><T><Fields><F name=\"收款人：\">张三</F>"
    "<F name=\" 金额 \">100.00</F></Fields></T>";

TEST_F(DisplayRecordTest, ReadOnceThenBothNamesAreGone) {
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade));
  // read_from_shm joins caption and value with a full-width colon and ends each line with a
  // newline. The caption's own colon was dropped first, so it does not appear twice.
  EXPECT_EQ(read(), QString::fromUtf8("收款人：张三\n金额：100.00\n"));
  EXPECT_FALSE(popwintest::displayShmExists());
  EXPECT_FALSE(popwintest::displaySemExists());
  // A second read finds no names and returns an empty text without an error.
  EXPECT_EQ(read(), QString());
}

TEST_F(DisplayRecordTest, WithFlagZeroBothNamesStay) {
  popwintest::DisplayRecordLayout layout;
  layout.flag = 0;
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade, layout));
  EXPECT_EQ(read(), QString());
  EXPECT_TRUE(popwintest::displayShmExists());
  EXPECT_TRUE(popwintest::displaySemExists());
}

TEST_F(DisplayRecordTest, RecordsThatAreNotReadStay) {
  popwintest::DisplayRecordLayout otherUser;
  // Giving the record to another user takes root rights, as do the other tests here that set an
  // owner.
  otherUser.owner = 65534;
  popwintest::DisplayRecordLayout short100;
  short100.size = 100;
  // The library makes a record open to others anew before it writes, so
  // such a record is a leftover another user may have written into.
  popwintest::DisplayRecordLayout openToAll;
  openToAll.mode = 0666;
  for (const auto& layout : {otherUser, short100, openToAll}) {
    SCOPED_TRACE(layout.size);
    ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade, layout));
    EXPECT_EQ(read(), QString());
    EXPECT_TRUE(popwintest::displayShmExists());
    // Since an unread record stays, the test has to remove it itself before it writes the next
    // layout.
    popwintest::removeDisplayRecord();
  }
}

// What the confirmation window's transaction field shows, read from the
// widget: its own user's record line by line, nothing for another user's.
TEST_F(DisplayRecordTest, TheConfirmationWindowShowsItsUsersRecordOnly) {
  popwintest::DisplayRecordLayout own;
  popwintest::DisplayRecordLayout otherUser;
  otherUser.owner = 65534;
  const struct {
    const char* name;
    const popwintest::DisplayRecordLayout* layout;  // null: no record
    const char* field;
  } cases[] = {
      {"own record", &own, "收款人：张三\n金额：100.00\n"},
      {"another user's record", &otherUser, ""},
      {"no record", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    popwintest::removeDisplayRecord();
    if (c.layout != nullptr) {
      ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade, *c.layout));
    }
    // No request is given to this window: building it is enough to read the record and fill the
    // field, so the record must be written first.
    QuietTip<XmlShow> window;
    const QTextEdit* field = window.findChild<QTextEdit*>("XmlInfo");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), QString::fromUtf8(c.field));
  }
}

// Another user's record and semaphore left at the fixed names (a root run's,
// readable by all, the semaphore taken and never released) block nobody: an
// ordinary user's key library writes its record and that user's window reads
// it, and the other user's objects are left as they were.
TEST_F(DisplayRecordTest, AnotherUsersObjectsAtTheFixedNamesAreLeftAloneAndBlockNobody) {
  const unsigned kUser = 65534;
  const std::string foreign(popwin::kDisplayRecordSize, 'R');
  const std::string memory = std::string("/dev/shm") + popwin::kDisplayShmName;
  // Linux keeps a named semaphore as a file called sem. plus the name without its leading slash,
  // hence the + 1.
  const std::string semaphore = std::string("/dev/shm/sem.") + (popwin::kDisplaySemName + 1);
  ASSERT_TRUE(testsupport::MoveInWhole(memory, foreign, 0644));
  // Created with the value 0, so it counts as taken from the start and anyone who waits on it
  // would block.
  sem_t* held = sem_open(popwin::kDisplaySemName, O_CREAT | O_EXCL, 0666, 0);
  ASSERT_NE(held, SEM_FAILED);
  // The umask can take bits away from the mode given to sem_open, so the mode is set once more
  // explicitly.
  ASSERT_EQ(chmod(semaphore.c_str(), 0666), 0);

  // The fallback names are the fixed ones plus a dot and the user's number, here .65534.
  const std::string own = "." + std::to_string(kUser);
  // The block runs with that user's rights, and its number names the step that failed: 1 no record
  // written, 2 wrong text, 3 names left behind.
  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     writeShm(ByteArray(kTrade));
                                     if (access((memory + own).c_str(), F_OK) != 0) return 1;
                                     QString text;
                                     popwin::read_from_shm(text);
                                     if (text != QString::fromUtf8("收款人：张三\n金额：100.00\n")) return 2;
                                     // Read once: both of the user's names are gone.
                                     if (access((memory + own).c_str(), F_OK) == 0 ||
                                         access((semaphore + own).c_str(), F_OK) == 0)
                                       return 3;
                                     return 0;
                                   }),
            0);

  struct stat st;
  ASSERT_EQ(stat(memory.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(testsupport::ReadAll(memory), foreign);
  int value = -1;
  // The value must still be 0: a post by the library or the window would have raised it to 1.
  EXPECT_EQ(sem_getvalue(held, &value), 0);
  EXPECT_EQ(value, 0);
  sem_close(held);
}

// Another user's semaphores at both the fixed and the fallback name (taken,
// readable and writable by all): the library drops the record and logs the
// drop naming the other user, and the window reads nothing at once; neither
// side waits on or posts to the other user's semaphore.
std::string g_logged;
void keepLogLine(const char*, const char* line) { g_logged += std::string(line) + "\n"; }

TEST_F(DisplayRecordTest, AnotherUsersSemaphoresAtBothNamesAreNeverWaitedOn) {
  const unsigned kUser = 65534;
  const std::string fallback = std::string(popwin::kDisplaySemName) + "." + std::to_string(kUser);
  std::vector<sem_t*> held;
  for (const std::string& name : {std::string(popwin::kDisplaySemName), fallback}) {
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
    ASSERT_NE(sem, SEM_FAILED) << name;
    ASSERT_EQ(chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666), 0);
    held.push_back(sem);
  }
  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     setLogSink(keepLogLine);
                                     writeShm(ByteArray(kTrade));
                                     // The line must name both the semaphore that was refused and
                                     // its owner, so that a reader of the log can tell who holds
                                     // it.
                                     if (g_logged.find("display record not written") == std::string::npos ||
                                         g_logged.find(fallback) == std::string::npos ||
                                         g_logged.find("root (0)") == std::string::npos)
                                       return 1;
                                     const auto start = std::chrono::steady_clock::now();
                                     QString text;
                                     popwin::read_from_shm(text);
                                     if (!text.isEmpty()) return 2;
                                     // The time is checked too, because an empty text alone could
                                     // also come from a timed wait that had run out.
                                     if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) return 3;
                                     return 0;
                                   }),
            0);
  for (sem_t* sem : held) {
    int value = -1;
    EXPECT_EQ(sem_getvalue(sem, &value), 0);
    EXPECT_EQ(value, 0);
    sem_close(sem);
  }
  sem_unlink(fallback.c_str());
}

TEST_F(DisplayRecordTest, ATextWithoutAZeroByteEndsWithTheMapping) {
  // The XML fills every byte up to the end of the 4096; nothing follows.
  std::string text = "<T><Fields><F name=\"a\">";
  const std::string tail = "</F></Fields></T>";
  // The text takes 4088 bytes, which leaves 8 of the 4096 in front of it. The opening tags take 23
  // and the closing tags 17, so 4048 letters v fill the middle.
  text += std::string(4088 - text.size() - tail.size(), 'v') + tail;
  ASSERT_EQ(text.size(), 4088u);
  popwintest::DisplayRecordLayout layout;
  layout.terminated = false;
  ASSERT_TRUE(popwintest::writeDisplayRecord(text, layout));
  const QString lines = read();
  // Two characters for the caption and its colon, 4048 for the value and one for the newline make
  // 4051. A reader that ran past the mapping or stopped short would miss this count.
  EXPECT_EQ(lines.size(), 2 + 4088 - 23 - 17 + 1) << lines.left(40).toStdString();
  EXPECT_TRUE(lines.startsWith(QString::fromUtf8("a：vvv")));
}

TEST_F(DisplayRecordTest, ASemaphoreHeldTooLongGivesNoLinesInTime) {
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade));
  sem_t* sem = sem_open("/tuvk_marovia_sem", 0);
  ASSERT_NE(sem, SEM_FAILED);
  // Taking the semaphore here makes the reader's timed wait run out instead of finding it free.
  ASSERT_EQ(sem_wait(sem), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(), QString());
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower limit proves that the reader did wait for the holder; the 50 ms allow for imprecise
  // timers.
  EXPECT_GE(waited, std::chrono::milliseconds(popwin::kDisplaySemWaitMs - 50));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));  // the library gives the window 5 s
  sem_post(sem);
  sem_close(sem);
  EXPECT_TRUE(popwintest::displayShmExists());  // not read, not removed
}

TEST_F(DisplayRecordTest, NoRecordAtAll) { EXPECT_EQ(read(), QString()); }

}  // namespace
