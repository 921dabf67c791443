// Flow-log writer: one append-only file per process kind (prefix) and day.
#ifndef XLOG_H
#define XLOG_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the log under `dir` (created when missing, mode 0700) for file prefix
// `prefix`; log files are made 0600.
// `flag` and `reserved` are accepted for callers' sake and not used.
// Returns true when the folder exists and today's file could be opened.
bool xlog_init(const char* dir, const char* prefix, bool flag, const char* reserved);

// Appends one line: time, process and thread ids, then the four columns and
// the message. Does nothing before xlog_init or after xlog_close.
void xlog_writelog(const char* tag, const char* file, const char* func, int line, const char* message);

// Pushes everything written so far to the disk (fsync).
void xlog_flush_sync(void);

// Flushes and closes the current file; later writes are dropped.
void xlog_close(void);

#ifdef __cplusplus
}
#endif

#endif
