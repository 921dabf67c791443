#include "XSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "Window.h"

namespace testdesktop {

namespace {

void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

// Starts Xvfb and answers whether a client can talk to it.
bool XSession::startServer(int dpi) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb_ = ForkHelper(HelperOutput::Kept);
    if (xvfb_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string dots = std::to_string(dpi);
        // No key autorepeat (-r): a press that xdotool cannot release in
        // time on a loaded machine would otherwise arrive again, in
        // whatever window has the focus by then. No reset when the last
        // client leaves (-noreset): the check below is such a client, and a
        // connection made during the reset fails.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-dpi",
               dots.c_str(), "-nolisten", "tcp", "-r", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pollfd pfd{fds[0], POLLIN, 0};
    std::string number;
    while (poll(&pfd, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    int status = -1;
    RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &status);
    return status == 0;
}

bool XSession::startWindowManager() {
    windowManager_ = ForkHelper(HelperOutput::Silenced);
    if (windowManager_ == 0) {
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The window manager is up once it names its check window on the root.
    for (int i = 0; i < 200; ++i) {
        if (RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
            std::string::npos)
            return true;
        if (waitpid(windowManager_, nullptr, WNOHANG) == windowManager_) {
            windowManager_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

XSession::XSession(bool windowManager, int dpi) {
    // A busy machine can lose a server at start; try again on a fresh one.
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
        StopChild(windowManager_);
        StopChild(xvfb_);
        ok_ = startServer(dpi) && (!windowManager || startWindowManager());
    }
}

XSession::~XSession() {
    StopChild(windowManager_);
    StopChild(xvfb_);
}

}  // namespace testdesktop
