/*
 * Finds the version of the installed browser by asking the system's own tools. getBrowserVersion
 * reads the distribution from the os-release file, then tries that family's candidates in list
 * order and falls back to queryDebVersion. The external programs go through RunBounded, which
 * blocks the caller up to a time limit. A failure at any step becomes an empty string, which the
 * callers take as a cue to try the next candidate.
 */
#include "SystemLookups.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ProgramStart.h"

namespace {

const char kOsRelease[] = "/etc/os-release";

// The limits apply per program run, so they add up over a lookup: three apt and three dpkg-query
// runs may take about 15 s, three browser and three dpkg-query runs about 21 s.
const int kAptTimeoutMs = 3000;
const int kDpkgQueryTimeoutMs = 2000;
const int kBrowserTimeoutMs = 5000;

const QStringList& DeepinBrowserPackages() {
  // The order is the priority: the first package with a version wins.
  static const QStringList packages{"org.deepin.browser", "com.deepin.browser",
                                    "uos-browser-stable"};
  return packages;
}

const QStringList& QianxinBrowserPrograms() {
  static const QStringList programs{"/opt/qianxin-browser/qianxin-browser",
                                    "/usr/bin/qax-browser",
                                    "/opt/qianxin/qianxin-browser/qianxin-browser"};
  return programs;
}

const QStringList& QianxinBrowserPackages() {
  static const QStringList packages{"browser-qianxin-stable", "qax-browser",
                                    "qaxbrowser-safe-stable"};
  return packages;
}

// Runs the program; its standard output up to the first zero byte, or
// nothing when it could not start or outlived the limit (then it is
// killed and reaped). *exitCode is -1 unless it exited normally.
QString RunBounded(const QString& program, const QStringList& arguments, int timeoutMs,
                   int* exitCode) {
  *exitCode = -1;
  std::vector<std::string> texts{program.toStdString()};
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  std::vector<char*> argv;
  // These pointers refer into `texts`, which must not grow or change until the program has been
  // run.
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  programstart::StartOptions how;
  // With the null device as input the program cannot wait for someone to type, and warnings on its
  // error output stay out of the parsed text.
  how.stdinFd = programstart::kNullDevice;
  how.stderrFd = programstart::kNullDevice;
  std::string output;
  int status = 0;
  if (programstart::RunForOutput(texts[0].c_str(), argv.data(), how, timeoutMs, &output, &status) != 0) return {};
  // A program ended by a signal leaves the exit code at -1, so callers that require 0 reject its
  // output.
  if (WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  const size_t zero = output.find('\0');
  if (zero != std::string::npos) output.resize(zero);
  return QString::fromStdString(output);
}

QString AptInstalledVersion(const QString& package) {
  int exitCode = -1;
  const QString output = RunBounded(QStringLiteral("apt"), {QStringLiteral("policy"), package},
                                    kAptTimeoutMs, &exitCode);
  // apt translates its labels, so both languages and both the ASCII and the full-width colon are
  // matched. "Installed: 5.1-2" yields "5.1-2".
  static const QRegularExpression installed(QStringLiteral("(?:已安装|Installed)[：:]\\s*(\\S+)"));
  const QRegularExpressionMatch match = installed.match(output);
  if (!match.hasMatch()) return {};
  const QString version = match.captured(1);
  // apt policy prints a placeholder for a known package that is not installed; it must not pass
  // for a version.
  if (version == QStringLiteral("(无)") || version == QStringLiteral("(none)") ||
      version == QStringLiteral("***"))
    return {};
  return version;
}

QString ProgramVersion(const QString& program) {
  // A missing browser is ruled out here without starting a process.
  if (!QFileInfo(program).isFile()) return {};
  int exitCode = -1;
  const QString output =
      RunBounded(program, {QStringLiteral("--version")}, kBrowserTimeoutMs, &exitCode).trimmed();
  return exitCode == 0 ? output : QString();
}

}  // namespace

QString readOsReleaseField(const QString& key) {
  QFile file(QString::fromLatin1(kOsRelease));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  // Including the equals sign keeps "ID" from matching a line such as ID_LIKE=debian.
  const QString prefix = key + QLatin1Char('=');
  QTextStream in(&file);
  in.setCodec("UTF-8");
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    // The quotes are optional in this file, so NAME="Kylin" and NAME=Kylin both give Kylin.
    if (line.startsWith(prefix)) return line.mid(prefix.size()).remove(QLatin1Char('"'));
  }
  return {};
}

QString queryDebVersion(const QStringList& packages) {
  for (const QString& package : packages) {
    int exitCode = -1;
    const QString version =
        RunBounded(QStringLiteral("dpkg-query"),
                   {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), package},
                   kDpkgQueryTimeoutMs, &exitCode)
            .trimmed();
    // dpkg-query fails for a package it does not know; the check for empty text also skips one
    // listed without a version.
    if (exitCode == 0 && !version.isEmpty()) return version;
  }
  return {};
}

QString getBrowserVersion() {
  const QString id = readOsReleaseField(QStringLiteral("ID")).toLower();
  const QString name = readOsReleaseField(QStringLiteral("NAME")).toLower();
  // Both fields were lowercased above, so these comparisons need lowercase literals.
  if (id.contains(QLatin1String("uos")) || id.contains(QLatin1String("deepin")) ||
      name.contains(QLatin1String("uniontech"))) {
    for (const QString& package : DeepinBrowserPackages()) {
      const QString version = AptInstalledVersion(package);
      if (!version.isEmpty()) return version;
    }
    // Reached when apt named no version for any candidate; the same packages are then looked up in
    // dpkg's own database.
    return queryDebVersion(DeepinBrowserPackages());
  }
  if (id.contains(QLatin1String("kylin")) || name.contains(QLatin1String("kylin"))) {
    for (const QString& program : QianxinBrowserPrograms()) {
      const QString version = ProgramVersion(program);
      if (!version.isEmpty()) return version;
    }
    // The programs are tried first by path; package names serve only when none of them reported a
    // version.
    return queryDebVersion(QianxinBrowserPackages());
  }
  return {};
}
