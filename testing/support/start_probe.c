/* A program that stands in for any program the system starts and writes
 * down what it was given: its descriptors above 2, its blocked and ignored
 * signals and its umask. Its report goes to the file named by
 * TUVK_START_PROBE_OUT (made whole under a temporary name and renamed in);
 * a folder there gets one file per start, named after the process id.
 * Whatever its arguments, it ends with 0. No shell takes part: a shell
 * resets some of what it inherited. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void status_line(const char* name, char* out, size_t size) {
  out[0] = '\0';
  FILE* status = fopen("/proc/self/status", "re");
  if (status == NULL) return;
  char line[512];
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, name, length) == 0 && line[length] == ':') {
      const char* value = line + length + 1;
      while (*value == ' ' || *value == '\t') ++value;
      snprintf(out, size, "%s", value);
      out[strcspn(out, "\n")] = '\0';
      break;
    }
  }
  fclose(status);
}

int main(void) {
  /* Taken first, before this program opens anything of its own. */
  char fds[8192] = "";
  size_t used = 0;
  DIR* folder = opendir("/proc/self/fd");
  const int own = folder != NULL ? dirfd(folder) : -1;
  struct dirent* entry;
  while (folder != NULL && (entry = readdir(folder)) != NULL) {
    const int fd = atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    char link[64], target[PATH_MAX] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    used += (size_t)snprintf(fds + used, used < sizeof fds ? sizeof fds - used : 0, "fd %d %s\n", fd, target);
    if (used >= sizeof fds) used = sizeof fds - 1;
  }
  if (folder != NULL) closedir(folder);
  const mode_t mask = umask(0);
  umask(mask);
  char blocked[64], ignored[64];
  status_line("SigBlk", blocked, sizeof blocked);
  status_line("SigIgn", ignored, sizeof ignored);

  const char* out = getenv("TUVK_START_PROBE_OUT");
  if (out == NULL || *out == '\0') return 0;
  char path[PATH_MAX];
  struct stat st;
  if (stat(out, &st) == 0 && S_ISDIR(st.st_mode))
    snprintf(path, sizeof path, "%s/probe-%d", out, (int)getpid());
  else
    snprintf(path, sizeof path, "%s", out);
  char temporary[PATH_MAX + 32];
  snprintf(temporary, sizeof temporary, "%s.tmp-%d", path, (int)getpid());
  FILE* report = fopen(temporary, "we");
  if (report == NULL) return 0;
  fprintf(report, "%sSigBlk %s\nSigIgn %s\numask %04o\n", fds, blocked, ignored, (unsigned)mask);
  fclose(report);
  rename(temporary, path);
  return 0;
}
