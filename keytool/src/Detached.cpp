#include "Detached.h"

#include <QProcess>

#include "InstallPaths.h"

const char kClientStartScript[] = HARBROW_START_SCRIPT;

bool StartDetached(const QString& program, const QStringList& arguments) {
  // Qt forks twice and reaps the intermediate itself.
  return QProcess::startDetached(program, arguments);
}

void startsh() { StartDetached(QStringLiteral("/bin/bash"), {QString::fromLatin1(kClientStartScript)}); }
