/*
 * Runs a system tray program as a child process and finds icons on the X display. The constructor
 * starts the tray and waits until the tray selection has an owner; WaitForIcon then polls the
 * window tree from the root for a viewable window with the XEMBED property. The destructor ends
 * and reaps the child. Each method opens its own display connection, so only the child's pid and
 * the ok flag are kept.
 */
#include "SystemTray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "ForkedChild.h"
#include "Wait.h"

namespace testdesktop {

namespace {

bool HasProperty(Display* display, Window window, Atom property) {
    int count = 0;
    Atom* atoms = XListProperties(display, window, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = atoms[i] == property;
    if (atoms != nullptr) XFree(atoms);
    return found;
}

// Depth-first: the first viewable descendant of `window` carrying `property`.
Window FindEmbedded(Display* display, Window window, Atom property) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (Window child : list) {
        XWindowAttributes attributes{};
        // An unmapped child is skipped with its whole subtree, and so is one destroyed since
        // XQueryTree listed it.
        if (!XGetWindowAttributes(display, child, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (HasProperty(display, child, property)) return child;
        if (Window found = FindEmbedded(display, child, property)) return found;
    }
    return 0;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

SystemTray::SystemTray() {
    tray_ = ForkHelper(HelperOutput::Silenced);
    if (tray_ == 0) {
        execlp("trayer", "trayer", "--edge", "bottom", "--align", "right", "--widthtype",
               "request", "--height", "24", "--SetDockType", "true", "--expand", "true",
               static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit keeps the forked copy from running the parent's
        // exit handlers.
        _exit(127);
    }
    if (tray_ < 0) return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    ok_ = WaitUntil([&] { return XGetSelectionOwner(display, selection) != 0; }, 20);
    XCloseDisplay(display);
}

SystemTray::~SystemTray() {
    // Guards kill as well: a pid of -1 would signal every process this user may signal.
    if (tray_ <= 0) return;
    kill(tray_, SIGTERM);
    if (!WaitUntil([&] { return waitpid(tray_, nullptr, WNOHANG) == tray_; }, 5)) {
        kill(tray_, SIGKILL);
        waitpid(tray_, nullptr, 0);
    }
}

std::string SystemTray::WaitForIcon(int seconds) const {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return "";
    // Windows come and go while the tree is walked.
    XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
    const Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
    Window icon = 0;
    WaitUntil(
        [&] {
            icon = FindEmbedded(display, DefaultRootWindow(display), xembed);
            return icon != 0;
        },
        seconds);
    // Collects errors still on their way while IgnoreErrors is installed; Xlib's default handler
    // would end the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return icon == 0 ? "" : std::to_string(icon);
}

}  // namespace testdesktop
