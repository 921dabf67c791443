// The key package's host settings file: one JSON object that the key tool
// writes and the PIN pop-up reads. Each user has a file of their own
// ($XDG_CONFIG_HOME/tuvk-marovia-native/config); the file in the installed
// key folder is the machine's default, read when the user has none and never
// written by the tool, so an install or upgrade meets no user's settings.
// A missing, unreadable or unparsable file reads as an empty object; a write
// merges into what the file in use holds and replaces the user's file whole,
// so a reader sees the old or the new file, never a part.
#ifndef TUVK_KEYTOOL_PACKAGE_CONFIG_H
#define TUVK_KEYTOOL_PACKAGE_CONFIG_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace packageconfig {

// The machine's default in the installed key folder.
extern const char kMachinePath[];
// The user's file below the user's configuration folder.
extern const char kUserFile[];  // "tuvk-marovia-native/config"

// The members and the values their readers fall back to (false, 0).
extern const char kLoginBank[];   // "Loginbank": open the bank's web site
extern const char kLoginEBank[];  // "Loginebank": open the e-banking login
extern const char kSignTime[];    // "Time": confirmation window time-out, s

// The user's file: below $XDG_CONFIG_HOME when that is an absolute path,
// else below $HOME/.config (the password database's home when HOME is not
// set). Empty when no home is known.
QString UserPath();
// The machine's default: kMachinePath, or what a test set.
QString MachinePath();
// The file readers use: the user's when it exists, else the machine's.
QString Path();
// Test seam: another machine default; an empty path restores kMachinePath.
void SetMachinePathForTest(const QString& path);

// The object of the file in use; empty when it is missing, unreadable or
// not an object.
QJsonObject Read();

// Typed look-ups: a missing key, null or another type gives the default.
bool ReadFlag(const QJsonObject& config, const char* key);
int ReadSeconds(const QJsonObject& config, const char* key);

// Sets every member of `values` into the object of the file in use, adds
// each of `keptKeys` that it lacks as null, and replaces the user's file
// with the result in indented form (the missing folders made, owner-only).
// False when the file could not be replaced, with the reason in *error
// (naming the file); the file then keeps its old content.
bool Merge(const QJsonObject& values, const QStringList& keptKeys = {}, QString* error = nullptr);

}  // namespace packageconfig

#endif
