/*
 * Turns a program name and its arguments into a null-terminated argv, with the program as argv[0],
 * and hands it to programstart.
 */
#include "Detached.h"

#include <string>
#include <vector>

#include "InstallPaths.h"
#include "ProgramStart.h"

const char kClientStartScript[] = HARBROW_START_SCRIPT;

bool StartDetached(const QString& program, const QStringList& arguments) {
  std::vector<std::string> texts{program.toStdString()};
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  std::vector<char*> argv;
  // Pointers are taken only once texts is complete, because a later push_back could move the
  // strings.
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  // A double fork whose intermediate is reaped at once (ProgramStart.h).
  return programstart::StartDetached(texts[0].c_str(), argv.data(), programstart::StartOptions()) == 0;
}

void startsh() { StartDetached(QStringLiteral("/bin/bash"), {QString::fromLatin1(kClientStartScript)}); }
