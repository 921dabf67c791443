#include "PathBarButtons.h"

#include <vector>

namespace {

// How long a removed button is kept: its look-up, if one runs (a style
// change starts new ones while the old icons still show), has ended by
// then.
constexpr gint64 kKeepUs = 60 * G_USEC_PER_SEC;
constexpr guint kCheckMs = 1000;

struct RemovedButton {
  GtkWidget* pButton;
  gint64 nUntil;
};

std::vector<RemovedButton> g_vecRemoved;
guint g_nCheck = 0;

// The path bar, found among the chooser's inner widgets by its type name
// (GTK has no accessor for it).
GtkWidget* FindPathBar(GtkWidget* pWidget) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(pWidget), "GtkPathBar") == 0) return pWidget;
  if (!GTK_IS_CONTAINER(pWidget)) return nullptr;
  GtkWidget* pFound = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(pWidget),
      [](GtkWidget* pChild, gpointer pFoundSoFar) {
        auto* pp = static_cast<GtkWidget**>(pFoundSoFar);
        if (*pp == nullptr) *pp = FindPathBar(pChild);
      },
      &pFound);
  return pFound;
}

gboolean CheckRemoved(gpointer) {
  const gint64 nNow = g_get_monotonic_time();
  for (auto it = g_vecRemoved.begin(); it != g_vecRemoved.end();) {
    if (nNow < it->nUntil) {
      ++it;
      continue;
    }
    g_object_unref(it->pButton);
    it = g_vecRemoved.erase(it);
  }
  if (!g_vecRemoved.empty()) return G_SOURCE_CONTINUE;
  g_nCheck = 0;
  return G_SOURCE_REMOVE;
}

void OnButtonAdded(GtkContainer*, GtkWidget* pChild, gpointer) {
  // Its scroll buttons are plain buttons with icons of their own.
  if (GTK_IS_TOGGLE_BUTTON(pChild)) g_object_ref(pChild);
}

// Runs after the path bar let the button go; the reference taken when it
// came keeps it.
void OnButtonRemoved(GtkContainer*, GtkWidget* pChild, gpointer) {
  if (!GTK_IS_TOGGLE_BUTTON(pChild)) return;
  g_vecRemoved.push_back({pChild, g_get_monotonic_time() + kKeepUs});
  if (g_nCheck == 0) g_nCheck = g_timeout_add(kCheckMs, CheckRemoved, nullptr);
}

}  // namespace

void HoldPathBarButtonsThroughLookUps(GtkWidget* pChooser) {
  GtkWidget* pPathBar = FindPathBar(pChooser);
  if (pPathBar == nullptr) return;
  gtk_container_forall(
      GTK_CONTAINER(pPathBar), [](GtkWidget* pChild, gpointer) { OnButtonAdded(nullptr, pChild, nullptr); }, nullptr);
  g_signal_connect(pPathBar, "add", G_CALLBACK(OnButtonAdded), nullptr);
  g_signal_connect(pPathBar, "remove", G_CALLBACK(OnButtonRemoved), nullptr);
}

GtkWidget* PathBarOf(GtkWidget* pChooser) { return FindPathBar(pChooser); }
