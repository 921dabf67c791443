// The test display's keyboard: a key that xdotool holds down longer than
// a server's autorepeat delay (as a stalled xdotool does on a loaded
// machine) arrives as one press, not as a run of presses.

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

TEST(XSessionKeys, HeldKeyIsPressedOnce) {
    testdesktop::XSession session(false);
    ASSERT_TRUE(session.ok());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100,
                                              100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event; XNextEvent(display, &event), event.type != MapNotify;) {
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    ASSERT_TRUE(testdesktop::WaitUntil(
        [&] {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == window;
        },
        10));

    // The usual autorepeat delay is 660 ms.
    testdesktop::RunTool({"xdotool", "keydown", "Return"});
    usleep(1500 * 1000);
    testdesktop::RunTool({"xdotool", "keyup", "Return"});
    XSync(display, False);
    int presses = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) ++presses;
    }
    EXPECT_EQ(presses, 1);
    XCloseDisplay(display);
}

}  // namespace
