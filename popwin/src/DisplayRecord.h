#ifndef TUVK_POPWIN_DISPLAYRECORD_H
#define TUVK_POPWIN_DISPLAYRECORD_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "DisplayRecordLayout.h"

// The display record the key library writes before a confirmed signature
// (layout in DisplayRecordLayout.h): the transaction XML, zero-terminated.
// The confirmation window reads it once.
namespace popwin {

extern const char kDisplayShmName[];
extern const char kDisplaySemName[];
constexpr int kDisplayRecordSize = kDisplayRecordBytes;
constexpr int kDisplayTextOffset = kDisplayRecordTextOffset;
// The longest wait for the semaphore. The library gives the window 5 s to
// answer, and the window reads the record before it answers.
constexpr int kDisplaySemWaitMs = 2000;

// The transaction lines of the XML: the children of the root's first
// "Fields" element, each a caption (its "name", trimmed, one trailing colon
// dropped) and a value (its text). Lines without a caption are left out.
QList<QPair<QString, QString>> parseFields(const QByteArray& xml);

// Appends "caption：value\n" for each line of the display record. A record
// that is present is removed afterwards (memory and semaphore); failures go
// to the standard error output and add nothing.
void read_from_shm(QString& text);

}  // namespace popwin

#endif
