#pragma once
// Zip and UnZip: the archive functions the browser client calls for its log
// export and its login resources, over Debian's libzip.

#include <string>
#include <vector>

// Writes the archive szZipPath anew: every entry of files that is a regular
// file under its own name, and every folder of folders with its contents
// under the folder's name ("log/...", sub-folders kept). Missing entries are
// skipped; only regular files and folders are taken, links are not followed.
// pszPassword null or empty: no encryption, else AES-256 per file.
// 0 when the archive was written, else a libzip error code (ZIP_ER_*) or -1.
int Zip(const char* pszZipPath, const std::vector<std::string>& files, const std::vector<std::string>& folders,
        const char* pszPassword);

// Unpacks the archive pszZipPath into the folder pszDestFolder (created when
// missing). Entries whose names would land outside the folder (absolute,
// "..") and anything but files and folders are refused. 0 on success, else a
// libzip error code (ZIP_ER_*) or -1 for a refused entry.
int UnZip(const char* pszZipPath, const char* pszDestFolder, const char* pszPassword);
