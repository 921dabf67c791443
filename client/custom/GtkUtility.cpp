/*
 * Checks the arguments and parses the colour text before GTK touches the widget.
 */
#include "GtkUtility.h"

void CGtkUtility::setWidgetColor(GtkWidget* widget, GtkStateFlags state, const char* color) {
  GdkRGBA rgba;
  if (widget == nullptr || color == nullptr || !gdk_rgba_parse(&rgba, color)) return;
  gtk_widget_override_color(widget, state, &rgba);
}
