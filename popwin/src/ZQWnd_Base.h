#ifndef TUVK_POPWIN_ZQWND_BASE_H
#define TUVK_POPWIN_ZQWND_BASE_H

#include <QDialog>
#include <QString>

#include "PopupRecords.h"

class QCloseEvent;
class QKeyEvent;

// The base of the pop-up's windows. A window lives for one request: the
// factory makes it, SetMsg takes the request, exec shows it modally, and its
// own buttons (or a close request) end it with a reply.
class ZQWnd_Base : public QDialog {
  Q_OBJECT

 public:
  explicit ZQWnd_Base(QWidget* parent = nullptr);
  ~ZQWnd_Base() override;

  // Takes the request (length: the decrypted bytes of it). 0: show the
  // window; non-zero: the window refuses the request.
  virtual int SetMsg(const tagPopMsgStruct* msg, int length);
  virtual int setCloseFd(int fd);
  // Re-applies the translatable texts of the form.
  virtual void RefreshUI() = 0;

  // The language code of the language file, "zh_CN" without one.
  static QString GetLanguageConfig();
  // Loads the translation of the language file's code when it differs from
  // this window's; at most one translation is installed at a time.
  void ChangeTR();

  QString languageCode() const { return language_; }

 protected:
  // Flags, fixed size, centred on the desktop, icon, deleted when closed.
  void applyWindowSetup(Qt::WindowFlags flags);
  static Qt::WindowFlags toolWindowFlags();

  void keyPressEvent(QKeyEvent* event) override;
  // The window manager's close is ignored: a window ends only through its
  // own reply path.
  void closeEvent(QCloseEvent* event) override;

  // Ends the window's modal run for good (the window manager's close stays
  // refused).
  void closeWindow();
  // Closes the window, then sends the reply; the program may end in the
  // send when no library reads any more.
  void finishWithReply(const unsigned char* record, int length);
  void finishWithStatus(unsigned char status);
  // A 10-byte reply with only the status byte; the window stays.
  void answerStatus(unsigned char status);
  virtual void sendReply(const unsigned char* record, int length);

  const tagPopMsgStruct* msg_ = nullptr;

 private:
  QString language_;
  int closeFd_ = -1;
  bool closingForReply_ = false;
};

#endif
