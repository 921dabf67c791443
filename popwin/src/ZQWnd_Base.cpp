/*
 * Gives the request windows their shared look, language and way of ending. Closing is refused
 * until closeWindow sets closingForReply_; finishWithReply and finishWithStatus close first and
 * send afterwards, while answerStatus sends and leaves the window open. The replies leave through
 * the virtual sendReply, which a subclass can replace.
 */
#include "ZQWnd_Base.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QTranslator>

#include "PopupChannel.h"

namespace {

const char kLanguageFile[] = "/usr/local/tuvk/olda/ZQLanguageConf";
const char kDefaultLanguage[] = "zh_CN";

}  // namespace

ZQWnd_Base::ZQWnd_Base(QWidget* parent) : QDialog(parent), language_(kDefaultLanguage) { ChangeTR(); }

ZQWnd_Base::~ZQWnd_Base() = default;

// Only the pointer is kept, so the request must outlive the window's use of msg_.
int ZQWnd_Base::SetMsg(const tagPopMsgStruct* msg, int /*length*/) {
  msg_ = msg;
  return 0;
}

int ZQWnd_Base::setCloseFd(int fd) {
  closeFd_ = fd;
  return 0;
}

QString ZQWnd_Base::GetLanguageConfig() {
  QFile file(kLanguageFile);
  if (!file.open(QIODevice::ReadOnly)) return kDefaultLanguage;
  // Five bytes hold a code such as "zh_CN". A shorter code must end at a zero byte or the end of
  // the file; a newline would become part of it.
  QByteArray code = file.read(5);
  const int zero = code.indexOf('\0');
  if (zero >= 0) code.truncate(zero);
  return QString::fromUtf8(code);
}

void ZQWnd_Base::ChangeTR() {
  static QTranslator* translator = nullptr;
  const QString code = GetLanguageConfig();
  if (code == language_) return;
  language_ = code;
  // The translator is static, so a later window replaces the one an earlier window loaded.
  if (translator != nullptr) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  translator = new QTranslator;
  if (translator->load(QCoreApplication::applicationDirPath() + "/lang/" + code + ".qm"))
    QCoreApplication::installTranslator(translator);
}

Qt::WindowFlags ZQWnd_Base::toolWindowFlags() {
  return Qt::Tool | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint;
}

void ZQWnd_Base::applyWindowSetup(Qt::WindowFlags flags) {
  setWindowFlags(flags);
  // This freezes the current size, so a form must run setupUi first. The centring uses it too: a
  // 400 wide window on a 1920 wide screen goes to x = 760.
  setFixedSize(size());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
  }
  setWindowIcon(QIcon(":/res/oem_logo.ico"));
  // QDialog::exec deletes such a dialog as it returns, so the caller must not use the pointer
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
}

void ZQWnd_Base::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject on Escape and end the window without a reply.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void ZQWnd_Base::closeEvent(QCloseEvent* event) {
  if (!closingForReply_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ZQWnd_Base::closeWindow() {
  closingForReply_ = true;
  hide();
  done(QDialog::Accepted);
}

void ZQWnd_Base::finishWithReply(const unsigned char* record, int length) {
  closeWindow();
  sendReply(record, length);
}

void ZQWnd_Base::finishWithStatus(unsigned char status) {
  closeWindow();
  answerStatus(status);
}

void ZQWnd_Base::answerStatus(unsigned char status) {
  unsigned char reply[kPopStatusReplyLength] = {};
  reply[0] = status;
  sendReply(reply, sizeof reply);
}

void ZQWnd_Base::sendReply(const unsigned char* record, int length) { popwin::pipSendMsg(record, length); }
