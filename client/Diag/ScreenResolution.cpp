/*
 * Reads the default screen's resolution, applies bundled style sheets to that screen and starts
 * window moves from the top strip, in functions that share no state.
 */
#include "ScreenResolution.h"

#include <cstdio>
#include <string>

double ScreenDpi() {
  GdkScreen* pScreen = gdk_screen_get_default();
  // GDK gives -1 when no resolution is set, so a missing screen and an unset value both end in the
  // 96 fallback.
  double dDpi = pScreen ? gdk_screen_get_resolution(pScreen) : -1.0;
  return dDpi > 0 ? dDpi : 96.0;
}

// Images named "./..." in a style sheet live in the program folder (the
// working folder), not in the resource bundle.
void AddResourceCss(const char* pszPath) {
  GtkCssProvider* pProvider = gtk_css_provider_new();
  GBytes* pBytes = g_resources_lookup_data(pszPath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (pBytes == nullptr) {
    printf("Failed to load %s resource\n", pszPath);
    g_object_unref(pProvider);
    return;
  }
  gsize nSize = 0;
  const char* pszCss = static_cast<const char*>(g_bytes_get_data(pBytes, &nSize));
  // The resource bytes need not end in a null, so they are copied by length.
  std::string strCss(pszCss, nSize);
  g_bytes_unref(pBytes);
  char* pszCwd = g_get_current_dir();
  gchar* pszBase = g_filename_to_uri(pszCwd, nullptr, nullptr);
  const std::string strFrom = "url(\"./";
  const std::string strTo = std::string("url(\"") + (pszBase ? pszBase : ".") + "/";
  g_free(pszBase);
  g_free(pszCwd);
  for (size_t nPos = strCss.find(strFrom); nPos != std::string::npos;
       nPos = strCss.find(strFrom, nPos + strTo.size()))
    strCss.replace(nPos, strFrom.size(), strTo);
  gtk_css_provider_load_from_data(pProvider, strCss.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(pProvider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider.
  g_object_unref(pProvider);
}

gboolean DragByTitleStrip(GtkWidget* pWindow, GdkEventButton* pEvent, int nStrip) {
  // With a strip of 30, a press at y 30 moves the window and one at 31 does not.
  if (pEvent->type == GDK_BUTTON_PRESS && pEvent->button == 1 && pEvent->y <= nStrip) {
    gtk_window_begin_move_drag(GTK_WINDOW(pWindow), pEvent->button,
                               static_cast<int>(pEvent->x_root),
                               static_cast<int>(pEvent->y_root), pEvent->time);
  }
  return TRUE;
}
