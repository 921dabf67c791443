/*
 * Drives windows on the display through xdotool and one direct Xlib message. WaitForWindow polls
 * with RunTool until a search prints an id, and RequestWindowClose takes such an id as text.
 */
#include "Window.h"

#include <X11/Xlib.h>

#include "TestSupport.h"
#include "Wait.h"

namespace testdesktop {

std::string RunTool(const std::vector<std::string>& argv, int* status) {
    std::string out;
    const int result = testsupport::RunProgram(argv, "", &out, 20);
    if (status != nullptr) *status = result;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string WaitForWindow(const std::string& title, pid_t pid, int seconds) {
    std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
    if (pid != 0) {
        // xdotool matches any one condition unless told to match all.
        argv.push_back("--all");
        argv.push_back("--pid");
        argv.push_back(std::to_string(pid));
    }
    argv.push_back("--name");
    argv.push_back(title);
    std::string id;
    WaitUntil(
        [&] {
            const std::string found = RunTool(argv);
            // Only the first line counts: "123\n456" gives "123", and without a line break find
            // returns npos and substr keeps everything.
            id = found.substr(0, found.find('\n'));
            return !id.empty();
        },
        seconds);
    return id;
}

bool RequestWindowClose(const std::string& windowId) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Needs a numeric id; std::stoul throws on the empty string WaitForWindow gives after a
    // timeout.
    event.xclient.window = static_cast<Window>(std::stoul(windowId));
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a pager or similar tool
    // Goes to the root with the substructure masks because the window manager listens there.
    // Success means the event was sent, not that the window closed.
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace testdesktop
