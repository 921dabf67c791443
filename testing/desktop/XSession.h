// A private X display for tests: Xvfb (display number from -displayfd) and,
// where the window manager matters, openbox. Both end with the object.
#ifndef TUVK_TESTING_DESKTOP_XSESSION_H
#define TUVK_TESTING_DESKTOP_XSESSION_H

#include <sys/types.h>

#include <string>

namespace testdesktop {

class XSession {
public:
    // Sets DISPLAY for this process once the server answers.
    explicit XSession(bool windowManager, int dpi = 96);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& display() const { return display_; }

private:
    bool startServer(int dpi);
    bool startWindowManager();

    bool ok_ = false;
    std::string display_;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
};

}  // namespace testdesktop

#endif
