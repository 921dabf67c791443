#pragma once
// Slows every look-up of the named folders by this process (stat, lstat and
// statx of those exact paths, from any thread), as a loaded machine or a
// slow home folder does: GIO's look-ups of a folder's name and icon both
// wait. The program that links SlowFolderStat.cpp takes those calls in
// place of the C library's.

#include <string>
#include <vector>

// From now on each look-up of one of the folders takes nMs longer; an empty
// list ends it. Called while no look-up of another thread is slowed.
void SlowFolderStats(const std::vector<std::string>& vecFolders, int nMs);

// How many look-ups were slowed so far.
int SlowedFolderStats();
