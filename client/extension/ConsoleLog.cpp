/*
 * Formats one console message as a text block and appends it to the log file of the current day.
 * The folder is created first, then the block is built and written, and a failure at any of these
 * steps is reported on standard error.
 */
#include "ConsoleLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Utility.h"

bool AppendConsoleLog(const std::string& strLogFolder, int nLevel, const std::string& strMessage,
                      const std::string& strSource, unsigned nLine) {
  // An existing folder is the normal case. mkdir creates only the last level, so the parent has to
  // exist.
  if (mkdir(strLogFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "Create log directory failed: %s (%s)\n", strLogFolder.c_str(),
            strerror(errno));
    return false;
  }
  struct timespec now;
  // One clock reading serves file name and stamp, so a block stamped just before midnight stays in
  // that day's file.
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char szDate[16] = {0};
  strftime(szDate, sizeof szDate, "%Y%m%d", &local);
  const std::string strPath = strLogFolder + "/console_" + szDate + ".log";

  char szStamp[32] = {0};
  // Nanoseconds become milliseconds: 45678901 prints as 045.
  snprintf(szStamp, sizeof szStamp, "[%02d:%02d:%02d.%03ld] ", local.tm_hour, local.tm_min,
           local.tm_sec, now.tv_nsec / 1000000);
  const std::string strBlock = std::string(szStamp) + "Level: " + CUtility::LevelToString(nLevel) +
                               "\nMessage: " + strMessage + "\nSource: " + strSource +
                               "\nLine: " + std::to_string(nLine) + "\n---\n";

  // O_APPEND puts each write at the current end of the file, even with several processes writing.
  const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "Failed to open log file: %s (%s)\n", strPath.c_str(), strerror(errno));
    return false;
  }
  ssize_t nWritten;
  // Repeats only when a signal interrupted before anything was written. Finishing a short write
  // would take a second one, and another process's block could land in between.
  do {
    nWritten = write(fd, strBlock.data(), strBlock.size());
  } while (nWritten < 0 && errno == EINTR);
  const bool bWhole = nWritten == static_cast<ssize_t>(strBlock.size());
  if (!bWhole)
    fprintf(stderr, "Failed to write log file: %s (%s)\n", strPath.c_str(),
            nWritten < 0 ? strerror(errno) : "short write");
  // Closed after the message is printed, since close may change errno.
  close(fd);
  return bWhole;
}
