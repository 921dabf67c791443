/*
 * Presses keys on the default X display through XTest for as long as the object lives, and
 * releases them in reverse order on destruction. Tap works only once the constructor has resolved
 * and pressed every key.
 */
#include "HeldKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testdesktop {

HeldKeys::HeldKeys(const std::vector<std::string>& keysyms) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return;
    for (const std::string& keysym : keysyms) {
        const unsigned code = Code(keysym);
        // Keys pressed so far are already in held_, so the destructor still releases them.
        if (code == 0) return;
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        held_.push_back(code);
    }
    // Sends the buffered key events and waits until the server has processed them.
    XSync(display_, False);
    ok_ = true;
}

HeldKeys::~HeldKeys() {
    if (display_ == nullptr) return;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
}

bool HeldKeys::Tap(const std::string& keysym) {
    const unsigned code = ok_ ? Code(keysym) : 0;
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    return true;
}

unsigned HeldKeys::Code(const std::string& keysym) const {
    const KeySym sym = XStringToKeysym(keysym.c_str());
    // 0 stands for both an unknown name and a keysym on no key.
    return sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
}

}  // namespace testdesktop
