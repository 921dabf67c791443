/*
 * Picks the settings file, reads it leniently and replaces the user's copy whole. A look-up runs
 * from Path() through Read() to ReadFlag() or ReadSeconds(), which work on the object passed in,
 * so one Read() can serve several of them. Merge() reads through the same Path() but writes to
 * UserPath(), so a user's first merge copies the machine default's members, and later changes to
 * that default no longer reach this user. File content is not cached; the one state held here is
 * the test's machine path.
 */
#include "PackageConfig.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "InstallPaths.h"

namespace packageconfig {

const char kMachinePath[] = TUVK_KEY_MACHINE_CONFIG;
const char kUserFile[] = "tuvk-marovia-native/config";
const char kLoginBank[] = "Loginbank";
const char kLoginEBank[] = "Loginebank";
const char kSignTime[] = "Time";

namespace {

QString& MachinePathOverride() {
  static QString path;
  return path;
}

QString HomeFolder() {
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) return QFile::decodeName(home);
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? QFile::decodeName(entry->pw_dir) : QString();
}

QString ConfigFolder() {
  const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  // An unset, empty or relative value falls through to the home folder: "relative/conf" with
  // HOME=/h/user gives /h/user/.config.
  if (xdg.startsWith(QLatin1Char('/'))) return xdg;
  const QString home = HomeFolder();
  return home.startsWith(QLatin1Char('/')) ? home + QStringLiteral("/.config") : QString();
}

// Makes the folder and any missing parent, each new one owner-only (as the
// user's configuration folders are); an empty text, or the reason.
QString MakeFolders(const QString& folder) {
  if (QFileInfo(folder).isDir()) return {};
  const int slash = folder.lastIndexOf(QLatin1Char('/'));
  if (slash > 0) {
    // Parents come first because mkdir makes one level only: with just /h present, /h/a/b makes
    // /h/a and then /h/a/b.
    const QString parentError = MakeFolders(folder.left(slash));
    if (!parentError.isEmpty()) return parentError;
  }
  // EEXIST passes because another process may make the folder after the isDir() check. A plain
  // file of that name passes too; the next mkdir or the opening of the file below it then reports
  // the failure.
  if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
    return folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
  }
  return {};
}

bool Fail(QString* error, const QString& path, const QString& reason) {
  if (error != nullptr) *error = path + QStringLiteral(": ") + reason;
  return false;
}

}  // namespace

QString UserPath() {
  const QString folder = ConfigFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kUserFile);
}

QString MachinePath() {
  const QString& path = MachinePathOverride();
  return path.isEmpty() ? QString::fromLatin1(kMachinePath) : path;
}

QString Path() {
  const QString user = UserPath();
  return !user.isEmpty() && QFileInfo::exists(user) ? user : MachinePath();
}

void SetMachinePathForTest(const QString& path) { MachinePathOverride() = path; }

QJsonObject Read() {
  QFile file(Path());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  // A failed parse gives a null document, and object() of that or of an array is empty.
  return QJsonDocument::fromJson(file.readAll()).object();
}

bool ReadFlag(const QJsonObject& config, const char* key) {
  return config.value(QLatin1String(key)).toBool(false);
}

int ReadSeconds(const QJsonObject& config, const char* key) {
  const QJsonValue value = config.value(QLatin1String(key));
  if (!value.isDouble()) return 0;
  const double seconds = value.toDouble();
  // The range is checked before the cast, since converting a double that int cannot hold is
  // undefined. 30.5 and 1e12 give 0, while -15 is returned as it is.
  if (seconds != std::floor(seconds) || seconds < INT_MIN || seconds > INT_MAX) return 0;
  return static_cast<int>(seconds);
}

bool Merge(const QJsonObject& values, const QStringList& keptKeys, QString* error) {
  const QString path = UserPath();
  if (path.isEmpty()) {
    return Fail(error, QLatin1String(kUserFile), QStringLiteral("no home folder is known"));
  }
  QJsonObject config = Read();
  // Kept keys go in before the values, so a key named in both ends with its value, not null.
  for (const QString& key : keptKeys) {
    if (!config.contains(key)) config.insert(key, QJsonValue::Null);
  }
  for (auto it = values.begin(); it != values.end(); ++it) config.insert(it.key(), it.value());

  const QString folderError = MakeFolders(QFileInfo(path).path());
  if (!folderError.isEmpty()) return Fail(error, path, folderError);
  // The text goes to a temporary file that commit() renames over the old one, so a return before
  // that leaves the old content.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return Fail(error, path, file.errorString());
  const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Indented);
  if (file.write(text) != text.size()) {
    // Taken first because cancelWriting() sets an error text of its own.
    const QString reason = file.errorString();
    file.cancelWriting();
    return Fail(error, path, reason);
  }
  if (!file.commit()) return Fail(error, path, file.errorString());
  return true;
}

}  // namespace packageconfig
