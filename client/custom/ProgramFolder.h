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

// Makes strFolder (and missing parents) and checks that it is a directory
// of this user, reached without a symbolic link at its last step; another
// user's entry at its name (a folder or a link that one who can write its
// parent put there) is refused naming that user. A folder found open to
// others (group or other bits on it or on any folder or file in it) is made
// anew, never narrowed in place: it and the user's folders in it are closed
// to others (0700), then a new 0700 folder beside it gets copies of the
// user's own regular files and folders, and of her files in other users'
// folders there that she can read (links and other users' entries stay
// behind), takes its name, and the old folder is removed, so a descriptor or
// working directory opened while it was open reaches nothing written
// afterwards. What a remake cut short left beside the folder is put back or
// removed at the next start: with the folder missing, the remake's finished
// private copy is put back, never the old half others could change
// meanwhile; without one, the leftover that holds the user's files (never
// one kept only for another user's entries, whatever its times). A leftover
// is closed to others before it is read, and a file of the user's in it (or
// in the old folder) goes only where the folder, private by then, holds a
// regular file of hers at the same place with the same bytes. What of hers
// stays (other bytes, unreadable, in another user's folder she cannot
// write) keeps the leftover, closed to others, under its name; the start
// that takes something from it or closes it names it in *pvecNotices with
// what of hers stays (and the other user whose entries stay), later starts
// pass it by silently; a file of hers the copy cannot read is named too. A
// folder that cannot be replaced or checked (folders deeper than the client
// follows), or an old one (or a leftover) that cannot be removed for any
// other reason, refuses the start, naming it. Only the process that holds
// the user's single-instance lock may call this: it changes what a running
// client works in, and two calls at once would remove each other's copies.
// Then links the installed files of kInstalledFileLinks that strInstalled
// holds into it. A link already there is pointed at the installed file
// again; a regular file of that name is the user's and stays. The folder is
// opened once and checked, remade and linked into through that descriptor;
// with pnFolder the caller gets it (to enter it with fchdir, and close it).
// false with strError when the folder cannot be used.
bool PrepareProgramFolder(const std::string& strFolder, const std::string& strInstalled, std::string& strError,
                          int* pnFolder = nullptr, std::vector<std::string>* pvecNotices = nullptr);

// True when strTarget is a path inside strFolder (an absolute folder as
// getcwd gives it) whose steps below strFolder are plain names (no "." or
// "..") and none of which, the target included, is a symbolic link. Steps
// that do not exist yet pass (they are made as folders and files). The
// updates write, and the resource check reads, only such targets.
bool IsInsideProgramFolder(const std::string& strFolder, const std::string& strTarget);
