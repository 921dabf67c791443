/*
 * Reduces a line edit to appending characters and deleting the last one. ProtectPinEdit routes the
 * edit's events through a filter object, whose eventFilter passes them to SwallowPinEditEvent; an
 * answer of true means the edit never sees the event.
 */
#include "PinEditGuard.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>

void ProtectPinEdit(QLineEdit* edit, QObject* filter) {
  edit->setContextMenuPolicy(Qt::NoContextMenu);
  edit->installEventFilter(filter);
}

namespace {

bool IsBlockedKey(QKeyEvent* key) {
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste, QKeySequence::SelectAll}) {
    if (key->matches(standard)) return true;
  }
  // Selection, word deletion and line deletion.
  for (int standard = QKeySequence::SelectNextChar; standard <= QKeySequence::DeleteEndOfLine;
       ++standard) {
    if (key->matches(static_cast<QKeySequence::StandardKey>(standard))) return true;
  }
  switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool SwallowPinEditEvent(QLineEdit* edit, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      return IsBlockedKey(static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      return true;
    case QEvent::FocusIn:
      // Swallowing the event skips the edit's own focus handling, so the cursor has to be placed
      // here; otherwise typing could start in the middle.
      edit->deselect();
      edit->setCursorPosition(edit->text().size());
      return true;
    default:
      return false;
  }
}
