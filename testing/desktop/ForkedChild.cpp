/*
 * Forks a helper process that is killed when the thread that forked it ends; the caller gets
 * fork's result, -1 on failure included, and the child gets 0.
 */
#include "ForkedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testdesktop {

pid_t ForkHelper(HelperOutput output) {
    // Taken before the fork so the child can tell whether it has already been reparented, in which
    // case the death signal would never come.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above.
    if (getppid() != parent) _exit(127);
    if (output == HelperOutput::Silenced) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    return 0;
}

}  // namespace testdesktop
