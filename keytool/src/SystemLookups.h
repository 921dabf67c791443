// Look-ups of the system check: fields of /etc/os-release, Debian package
// versions and the installed web browser's version. Programs are started
// with argument lists (no shell) and a time limit; one that overruns it is
// killed and reaped. An empty text means not found.
#ifndef TUVK_KEYTOOL_SYSTEM_LOOKUPS_H
#define TUVK_KEYTOOL_SYSTEM_LOOKUPS_H

#include <QString>
#include <QStringList>

// The value of the first "key=" line, double quotes removed.
QString readOsReleaseField(const QString& key);

// The version of the first of the packages that dpkg-query knows.
QString queryDebVersion(const QStringList& packages);

// The deepin browser on deepin and UOS (apt, then dpkg-query), the Qianxin
// browser on Kylin (the program itself, then dpkg-query); empty elsewhere.
QString getBrowserVersion();

#endif
