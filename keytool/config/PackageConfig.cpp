#include "PackageConfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

#include <climits>
#include <cmath>

namespace packageconfig {

const char kPath[] = "/opt/apps/tuvk-marovia-native/config";
const char kLoginBank[] = "Loginbank";
const char kLoginEBank[] = "Loginebank";
const char kSignTime[] = "Time";

namespace {

QString& PathOverride() {
  static QString path;
  return path;
}

}  // namespace

QString Path() {
  const QString& path = PathOverride();
  return path.isEmpty() ? QString::fromLatin1(kPath) : path;
}

void SetPathForTest(const QString& path) { PathOverride() = path; }

QJsonObject Read() {
  QFile file(Path());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

bool ReadFlag(const QJsonObject& config, const char* key) {
  return config.value(QLatin1String(key)).toBool(false);
}

int ReadSeconds(const QJsonObject& config, const char* key) {
  const QJsonValue value = config.value(QLatin1String(key));
  if (!value.isDouble()) return 0;
  const double seconds = value.toDouble();
  if (seconds != std::floor(seconds) || seconds < INT_MIN || seconds > INT_MAX) return 0;
  return static_cast<int>(seconds);
}

bool Merge(const QJsonObject& values, const QStringList& keptKeys) {
  QJsonObject config = Read();
  for (const QString& key : keptKeys) {
    if (!config.contains(key)) config.insert(key, QJsonValue::Null);
  }
  for (auto it = values.begin(); it != values.end(); ++it) config.insert(it.key(), it.value());

  QSaveFile file(Path());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Indented);
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace packageconfig
