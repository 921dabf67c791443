#pragma once
// GTK 3's file chooser path bar looks up the icons of its home and desktop
// buttons behind the chooser, again at every style change, and frees a
// button it removes (a folder change) without stopping that button's
// look-up: when the look-up ends it reads the freed button, and GTK aborts
// (an assertion in the path bar, or a SIGSEGV). The client therefore holds
// a reference to each folder button of a chooser's path bar while it is
// there, and to a removed one for a minute after. Main thread only.

#include <gtk/gtk.h>

// From now on, for the path bar of pChooser (a file chooser dialog); nothing
// where this GTK has none.
void HoldPathBarButtonsThroughLookUps(GtkWidget* pChooser);

// The path bar among the chooser's inner widgets, or null.
GtkWidget* PathBarOf(GtkWidget* pChooser);
