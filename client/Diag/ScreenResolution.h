#pragma once
// Resolution of the default screen, which picks the normal or the enlarged
// ("1.5") builder files and style sheets.

#include <gtk/gtk.h>

// Dots per inch of the default screen (96 when GDK does not know).
double ScreenDpi();
// Above 120 dpi the enlarged resources are used; exactly 120 is normal.
inline bool UseLargeResources(double dDpi) { return dDpi > 120.0; }

// Loads a style sheet from the resource bundle for the default screen at
// application priority.
void AddResourceCss(const char* pszPath);

// Starts a window move for a press of button 1 within the top strip.
gboolean DragByTitleStrip(GtkWidget* pWindow, GdkEventButton* pEvent, int nStrip);
