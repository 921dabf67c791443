#pragma once
// GTK 3's file chooser path bar shows its home and desktop buttons with
// icons it looks up behind the chooser: when it makes such a button, and
// again for those it shows at every style change. It frees a button's data
// when the button is disposed without stopping that button's look-up,
// whether the button was removed (a folder change) or destroyed unused (the
// folder changed again before the bar was built): the look-up then reads
// the freed data when it ends, and GTK aborts (an assertion in the path
// bar, or a SIGSEGV). Which look-up runs cannot be told from the button: a
// change to a folder among those the bar shows sets the icon the bar kept
// from an earlier look-up and lets the button's own run on. So in the
// client every home or desktop button a living path bar gives up is held,
// whatever its image shows, until that path bar goes (its disposal cancels
// its look-ups) or a minute has passed. GTK does not say which path bar
// made a button it has not placed yet: a path bar makes buttons only for
// its chooser's folder change, so such a button goes once every path bar
// whose folder change was under way when it was made has gone (every path
// bar, when none was). No other toggle button waits. Main thread only.

#include <gtk/gtk.h>

// From now on, for the path bars of every chooser of the process (the
// client's, the engine's, GTK's own such as the print dialog's "Print to
// File" chooser), their folder changes followed. Called once GTK
// is up, before any window (BrowserEngineInitialize does); again, nothing.
// Nothing where this GTK has no path bar.
void KeepPathBarButtonsThroughLookUps();

// The path bar among the chooser's inner widgets, or null.
GtkWidget* PathBarOf(GtkWidget* pChooser);
