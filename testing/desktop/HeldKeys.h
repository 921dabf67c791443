// Keys pressed by their own keycodes through XTest. Given a modifier's
// keysym such as Control_R, xdotool also presses the modifier's first key
// (Control_L), so a test that tells left from right keys needs this.
#ifndef TUVK_TESTING_DESKTOP_HELDKEYS_H
#define TUVK_TESTING_DESKTOP_HELDKEYS_H

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace testdesktop {

class HeldKeys {
public:
    // Presses the keys that `keysyms` name, in order, and keeps them down
    // while this object lives (the connection that pressed them stays open).
    explicit HeldKeys(const std::vector<std::string>& keysyms);
    // Lets them go, the last pressed first.
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // False when the display, XTest or one of the keys is missing.
    bool ok() const { return ok_; }
    // Presses and releases one more key while the held ones stay down.
    bool Tap(const std::string& keysym);

private:
    unsigned Code(const std::string& keysym) const;

    Display* display_ = nullptr;
    std::vector<unsigned> held_;
    bool ok_ = false;
};

}  // namespace testdesktop

#endif
