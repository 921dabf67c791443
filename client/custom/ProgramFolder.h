#pragma once
// Where the client runs. The installed folder (the folder of the program
// file) belongs to root and is read-only; each user's client runs in a
// program folder of its own, which holds everything the client writes
// (logs, config.ini, the bank list, ssltype.db, localinfo.conf, Temp, cache,
// downloads) and links to the installed files it runs (harbrowmrv.sh,
// install.sh) and reads (client_ec.cfg).

#include <string>
#include <vector>

// Environment variable through which the start script names the user's
// program folder.
constexpr const char* kProgramFolderVariable = "HARBROW_PROGRAM_FOLDER";

// Installed files that a user's program folder links to, by name.
extern const char* const kInstalledFileLinks[3];

// The folder of /proc/self/exe; "." when it cannot be read.
std::string InstalledProgramFolder();

// The program folder this process is to use: the folder named by
// HARBROW_PROGRAM_FOLDER when it is set (an absolute path), else the
// installed folder. strError says why a set value cannot be used.
bool ChooseProgramFolder(const std::string& strInstalled, std::string& strFolder, std::string& strError);

// Makes strFolder (and missing parents, the user's and 0700 whatever her
// umask) and checks that it is a directory of this user, reached without a
// symbolic link at its last step; another user's entry at its name (a
// folder or a link that one who can write its parent put there) is refused
// naming that user. A folder found open to others
// (foldertree::OpenToOthers: its top grants group or other users anything,
// it or an entry in it is not the user's, or a folder of hers in it cannot
// be read) is never read or sorted: it is renamed whole, in one step, to a
// new name of the user's beside it (".<name>.open-" and a unique suffix),
// its top is closed to others (0700) through the descriptor this start
// opened, its System V records (keyed from it) are removed, and a new
// private folder is made as at a first start. The notice of it is named in
// *pvecNotices for this start to say once, and stays pending in the new
// folder (PendingFolderNotice) until its box was answered; written beside
// the folder before the rename, it survives a start ended at any step.
// Nothing in the folder set aside is read, changed or removed by this start
// or any later one. Every start first closes the top of each folder of the
// user's set aside beside the folder (an earlier remake's ".<name>.new-" and
// ".<name>.old-" too), so that a start cut short between a rename and its
// close leaves nothing open. A private folder whose folders go deeper than
// the client looks refuses the start, naming where. Only the process that
// holds the user's single-instance lock may call this: it changes what a
// running client works in.
// Then links the installed files of kInstalledFileLinks that strInstalled
// holds into it. A link already there is pointed at the installed file
// again; a regular file of that name is the user's and stays. The folder is
// opened once and checked, set aside or linked into through that
// descriptor; with pnFolder the caller gets it (to enter it with fchdir, and
// close it). false with strError (in Chinese, for the user) when the folder
// cannot be used.
bool PrepareProgramFolder(const std::string& strFolder, const std::string& strInstalled, std::string& strError,
                          int* pnFolder = nullptr, std::vector<std::string>* pvecNotices = nullptr);

// In the program folder (the working folder): the notice of a folder set
// aside that no box has shown and had answered yet; empty when none.
std::string PendingFolderNotice();

// Its box was answered: the notice is no longer pending.
void ForgetFolderNotice();

// True when strTarget is a path inside strFolder (an absolute folder as
// getcwd gives it) whose steps below strFolder are plain names (no "." or
// "..") and none of which, the target included, is a symbolic link. Steps
// that do not exist yet pass (they are made as folders and files). The
// updates write, and the resource check reads, only such targets.
bool IsInsideProgramFolder(const std::string& strFolder, const std::string& strTarget);
