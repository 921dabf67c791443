// Programs the key tool starts and forgets: detached, from an argument
// vector (no shell), with no child left for the tool to reap, through the
// one program start (ProgramStart.h: nothing of the tool's but its standard
// streams, default signals, the user's umask).
#ifndef TUVK_KEYTOOL_DETACHED_H
#define TUVK_KEYTOOL_DETACHED_H

#include <QString>
#include <QStringList>

extern const char kClientStartScript[];  // the installed client's start script

// The program is looked up on PATH when it names no folder. Whether it started.
bool StartDetached(const QString& program, const QStringList& arguments);

// Starts the browser client through its start script under /bin/bash.
void startsh();

#endif
