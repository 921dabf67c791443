// Widget colour override, on a private Xvfb display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GtkUtility.h"
#include "XSession.h"

namespace {

// Asks the style context, so it returns the colour in effect for the widget after all style rules,
// not the text that was set.
GdkRGBA ColorOf(GtkWidget* widget, GtkStateFlags state) {
    GdkRGBA rgba;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), state, &rgba);
    return rgba;
}

TEST(GtkUtility, SetsForegroundColourForTheState) {
    testdesktop::XSession display(false);
    ASSERT_TRUE(display.ok()) << "Xvfb could not start";
    // The backend has to be chosen before gtk_init_check, which opens the display.
    setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new("text");
    gtk_container_add(GTK_CONTAINER(window), label);

    const struct {
        const char* color;
        // Components run from 0 to 1, so 128 becomes about 0.502. The name "green" means half
        // intensity here. The tolerance of 0.01 is a little more than two steps of 1/255.
        double r, g, b;
    } cases[] = {
        {"#ff0000", 1, 0, 0},
        {"rgb(0,128,255)", 0, 128.0 / 255, 1},
        {"green", 0, 128.0 / 255, 0},
    };
    // All cases use the same label, so each call must also override the colour set by the one
    // before.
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
    // Destroying the window also destroys the label inside it.
    gtk_widget_destroy(window);
}

}  // namespace
