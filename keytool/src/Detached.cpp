#include "Detached.h"

#include <QProcess>

const char kClientStartScript[] = "/opt/apps/harbrowmrv/files/bin/harbrowmrv.sh";

bool StartDetached(const QString& program, const QStringList& arguments) {
  // Qt forks twice and reaps the intermediate itself.
  return QProcess::startDetached(program, arguments);
}

void startsh() { StartDetached(QStringLiteral("/bin/bash"), {QString::fromLatin1(kClientStartScript)}); }
