// Widget colour override, on a private Xvfb display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GtkUtility.h"

namespace {

// Starts Xvfb on a free display number and waits (bounded) until it
// reports ready on its -displayfd pipe.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

GdkRGBA ColorOf(GtkWidget* widget, GtkStateFlags state) {
    GdkRGBA rgba;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), state, &rgba);
    return rgba;
}

TEST(GtkUtility, SetsForegroundColourForTheState) {
    PrivateDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new("text");
    gtk_container_add(GTK_CONTAINER(window), label);

    const struct {
        const char* color;
        double r, g, b;
    } cases[] = {
        {"#ff0000", 1, 0, 0},
        {"rgb(0,128,255)", 0, 128.0 / 255, 1},
        {"green", 0, 128.0 / 255, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        CGtkUtility::setWidgetColor(label, GTK_STATE_FLAG_NORMAL, c.color);
        const GdkRGBA got = ColorOf(label, GTK_STATE_FLAG_NORMAL);
        EXPECT_NEAR(got.red, c.r, 0.01);
        EXPECT_NEAR(got.green, c.g, 0.01);
        EXPECT_NEAR(got.blue, c.b, 0.01);
    }
    // A text that does not parse changes nothing.
    const GdkRGBA before = ColorOf(label, GTK_STATE_FLAG_NORMAL);
    CGtkUtility::setWidgetColor(label, GTK_STATE_FLAG_NORMAL, "not-a-colour");
    CGtkUtility::setWidgetColor(label, GTK_STATE_FLAG_NORMAL, nullptr);
    const GdkRGBA after = ColorOf(label, GTK_STATE_FLAG_NORMAL);
    EXPECT_TRUE(gdk_rgba_equal(&before, &after));
    gtk_widget_destroy(window);
}

}  // namespace
