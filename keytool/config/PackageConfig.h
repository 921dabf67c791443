// The key package's host settings file: one JSON object that the key tool
// writes and the PIN pop-up reads. A missing, unreadable or unparsable file
// reads as an empty object; a write merges into what the file holds and
// replaces it whole, so a reader sees the old or the new file, never a part.
#ifndef TUVK_KEYTOOL_PACKAGE_CONFIG_H
#define TUVK_KEYTOOL_PACKAGE_CONFIG_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace packageconfig {

// Where the installed package keeps the file.
extern const char kPath[];

// The members and the values their readers fall back to (false, 0).
extern const char kLoginBank[];   // "Loginbank": open the bank's web site
extern const char kLoginEBank[];  // "Loginebank": open the e-banking login
extern const char kSignTime[];    // "Time": confirmation window time-out, s

// The file in use: kPath, or what a test set.
QString Path();
// Test seam: use another file; an empty path restores kPath.
void SetPathForTest(const QString& path);

// The file's object; empty when it is missing, unreadable or not an object.
QJsonObject Read();

// Typed look-ups: a missing key, null or another type gives the default.
bool ReadFlag(const QJsonObject& config, const char* key);
int ReadSeconds(const QJsonObject& config, const char* key);

// Sets every member of `values` into the file's object, adds each of
// `keptKeys` that the file lacks as null, and replaces the file with the
// result in indented form. False when the file could not be replaced; it
// then keeps its old content.
bool Merge(const QJsonObject& values, const QStringList& keptKeys = {});

}  // namespace packageconfig

#endif
