// CGtkUtility: GTK helper of the update and check windows.
#ifndef CLIENT_GTK_UTILITY_H
#define CLIENT_GTK_UTILITY_H

#include <gtk/gtk.h>

class CGtkUtility {
 public:
  // Sets the widget's foreground colour for `state`; a colour text GDK
  // cannot parse changes nothing.
  static void setWidgetColor(GtkWidget* widget, GtkStateFlags state, const char* color);
};

#endif
