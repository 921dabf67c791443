// A system tray on the test display (trayer), for programs that show a tray
// icon (GtkStatusIcon shows only where a tray takes it in). Ends with the
// object; needs an XSession with a window manager.
#ifndef TUVK_TESTING_DESKTOP_SYSTEMTRAY_H
#define TUVK_TESTING_DESKTOP_SYSTEMTRAY_H

#include <sys/types.h>

#include <string>

namespace testdesktop {

class SystemTray {
public:
    SystemTray();
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    // The tray owns the system tray selection of screen 0.
    bool ok() const { return ok_; }

    // The id of the first icon embedded in the tray (a window with
    // _XEMBED_INFO among the tray's descendants), waiting up to `seconds`;
    // empty when none shows up.
    std::string WaitForIcon(int seconds) const;

private:
    bool ok_ = false;
    pid_t tray_ = -1;
};

}  // namespace testdesktop

#endif
