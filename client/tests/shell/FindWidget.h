#pragma once
// The first widget at or inside pWidget, depth first, that bMatches takes.

#include <gtk/gtk.h>

template <typename Match>
GtkWidget* FindWidget(GtkWidget* pWidget, const Match& bMatches) {
  if (bMatches(pWidget)) return pWidget;
  if (!GTK_IS_CONTAINER(pWidget)) return nullptr;
  GtkWidget* pFound = nullptr;
  GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pWidget));
  for (GList* p = pChildren; p != nullptr && pFound == nullptr; p = p->next)
    pFound = FindWidget(GTK_WIDGET(p->data), bMatches);
  g_list_free(pChildren);
  return pFound;
}
