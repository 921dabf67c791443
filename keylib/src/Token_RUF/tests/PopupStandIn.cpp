// Stands in for an installed pop-up program: appends what it was started
// with to "<its path>.log" (its pid, its session, whether SIGHUP is
// ignored, where its standard output goes) and runs until SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int, char** argv) {
  struct sigaction hup;
  sigaction(SIGHUP, nullptr, &hup);
  char out[256] = {0};
  if (readlink("/proc/self/fd/1", out, sizeof out - 1) < 0) out[0] = '?';
  const std::string log = std::string(argv[0]) + ".log";
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "%d %d %d %s\n", static_cast<int>(getpid()), static_cast<int>(getsid(0)),
                 hup.sa_handler == SIG_IGN ? 1 : 0, out);
    std::fclose(f);
  }
  for (;;) pause();
}
