// The load hook of the key libraries and the key tool: the PIN pop-up
// programs are started when they do not run yet.

#include <unistd.h>

#include <string>

#include "InstallPaths.h"
#include "PopupPipe.h"
#include "ProgramStart.h"
#include "TokenApi.h"

namespace {

const char kInstallFolder[] = TUVK_KEY_INSTALL_DIR "/";

// Starts the pop-up as nobody's child, in a session of its own (no terminal
// whose hang-up could reach it), its standard streams on /dev/null. The
// host reaps the intermediate process at once; nothing of the host (its key
// connections, sockets, files, signal settings, a private umask) reaches
// the pop-up (ProgramStart.h).
void startDetached(const std::string& program) {
  if (access(program.c_str(), X_OK) != 0) return;  // not installed: nothing to start
  programstart::StartOptions how;
  how.stdinFd = programstart::kNullDevice;
  how.stdoutFd = programstart::kNullDevice;
  how.stderrFd = programstart::kNullDevice;
  std::string target = program;
  char* argv[] = {&target[0], nullptr};
  programstart::StartDetached(target.c_str(), argv, how);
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
