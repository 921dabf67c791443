// The load hook of the key libraries and the key tool: the PIN pop-up
// programs are started when they do not run yet.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "InstallPaths.h"
#include "PopupPipe.h"
#include "TokenApi.h"

extern char** environ;

namespace {

const char kInstallFolder[] = TUVK_KEY_INSTALL_DIR "/";
// "setsid --fork" is the intermediate process: it forks and exits at once,
// so the host reaps it at once and keeps no zombie; its child starts a
// session of its own and runs nohup, which ignores SIGHUP and runs the
// pop-up. No shell takes part.
const char kSetsid[] = "/usr/bin/setsid";
const char kNohup[] = "/usr/bin/nohup";

// Starts the program detached, its standard streams on /dev/null.
void startDetached(const std::string& program) {
  if (access(program.c_str(), X_OK) != 0) return;  // not installed: nothing to start
  posix_spawn_file_actions_t streams;
  if (posix_spawn_file_actions_init(&streams) != 0) return;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of the host (its key connections, sockets, files) reaches the pop-up.
  posix_spawn_file_actions_addclosefrom_np(&streams, STDERR_FILENO + 1);
  // The host's blocked signals are not the pop-up's business.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string setsid = kSetsid, fork = "--fork", nohup = kNohup, target = program;
  char* argv[] = {&setsid[0], &fork[0], &nohup[0], &target[0], nullptr};
  pid_t intermediate = -1;
  if (posix_spawn(&intermediate, kSetsid, &streams, &attributes, argv, environ) == 0) {
    while (waitpid(intermediate, nullptr, 0) == -1 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&streams);
}

}  // namespace

void checkdll_load() {
  for (bool directLink : {false, true}) {
    // Cannot tell counts as not running: a pop-up never started leaves every
    // PIN request unanswered, a second one started ends itself.
    if (popupPresence(directLink) != PopupPresence::kRunning)
      startDetached(kInstallFolder + std::string(popupProgramName(directLink)));
  }
}
