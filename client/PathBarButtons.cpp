#include "PathBarButtons.h"

#include <algorithm>
#include <vector>

namespace {

// How long a disposal waits for an icon: a look-up that ends with an error
// sets none, and one whose path bar went was cancelled.
constexpr gint64 kBoundUs = 60 * G_USEC_PER_SEC;
constexpr guint kCheckMs = 1000;

const char kKey[] = "harbrow-path-bar-icon";

// A home or desktop button, as the client follows it.
struct IconButton {
  bool bLookingUp = true;  // its icon is being looked up (from its making on)
  bool bWaiting = false;   // its disposal waits, holding a reference
  gint64 nUntil = 0;       // ... until its icon comes or this time
};

std::vector<GObject*> g_vecButtons;  // every such button not yet disposed
std::vector<GObject*> g_vecWaiting;  // those whose disposal waits
guint g_nCheck = 0;
void (*g_pfnDispose)(GObject*) = nullptr;

IconButton* IconButtonOf(GObject* pButton) { return static_cast<IconButton*>(g_object_get_data(pButton, kKey)); }

// Runs the disposal that waited, and lets the button go.
void Dispose(GObject* pButton) {
  g_vecWaiting.erase(std::find(g_vecWaiting.begin(), g_vecWaiting.end(), pButton));
  IconButton* pIcon = IconButtonOf(pButton);
  pIcon->bWaiting = false;
  pIcon->bLookingUp = false;
  g_object_run_dispose(pButton);
  g_object_unref(pButton);
}

void DisposeThoseDue() {
  const gint64 nNow = g_get_monotonic_time();
  std::vector<GObject*> vecDue;
  for (GObject* pButton : g_vecWaiting) {
    const IconButton* pIcon = IconButtonOf(pButton);
    if (!pIcon->bLookingUp || nNow >= pIcon->nUntil) vecDue.push_back(pButton);
  }
  for (GObject* pButton : vecDue) Dispose(pButton);
}

gboolean CheckWaiting(gpointer) {
  DisposeThoseDue();
  if (!g_vecWaiting.empty()) return G_SOURCE_CONTINUE;
  g_nCheck = 0;
  return G_SOURCE_REMOVE;
}

gboolean DisposeNow(gpointer) {
  DisposeThoseDue();
  return G_SOURCE_REMOVE;
}

// In place of the toggle buttons' own disposal: a home or desktop button
// whose icon is being looked up is kept (a reference taken in disposal
// keeps an object that was losing its last one) and disposed later.
void DisposeUnlessLookingUp(GObject* pObject) {
  IconButton* pIcon = IconButtonOf(pObject);
  if (pIcon != nullptr && pIcon->bWaiting) return;
  if (pIcon == nullptr || !pIcon->bLookingUp) {
    g_pfnDispose(pObject);
    return;
  }
  pIcon->bWaiting = true;
  pIcon->nUntil = g_get_monotonic_time() + kBoundUs;
  g_object_ref(pObject);
  g_vecWaiting.push_back(pObject);
  if (g_nCheck == 0) g_nCheck = g_timeout_add(kCheckMs, CheckWaiting, nullptr);
}

// Its icon came. The path bar goes on using the button's data after it set
// the icon, so a waiting disposal runs from the main loop.
void OnIcon(GtkImage* pImage, GParamSpec*, gpointer pButton) {
  if (gtk_image_get_storage_type(pImage) == GTK_IMAGE_EMPTY) return;
  IconButton* pIcon = IconButtonOf(G_OBJECT(pButton));
  if (pIcon == nullptr) return;
  pIcon->bLookingUp = false;
  if (pIcon->bWaiting) g_idle_add(DisposeNow, nullptr);
}

void Forget(gpointer pIcon) {
  delete static_cast<IconButton*>(pIcon);
}

void OnGone(gpointer, GObject* pButton) {
  g_vecButtons.erase(std::find(g_vecButtons.begin(), g_vecButtons.end(), pButton));
}

// The path bar fills a home or desktop button before it looks up its icon
// and before it places the button: a toggle button without a parent given
// a box that holds an image beside the label.
gboolean OnAdd(GSignalInvocationHint*, guint, const GValue* pValues, gpointer) {
  auto* pContainer = static_cast<GObject*>(g_value_get_object(&pValues[0]));
  auto* pChild = static_cast<GObject*>(g_value_get_object(&pValues[1]));
  if (G_OBJECT_TYPE(pContainer) != GTK_TYPE_TOGGLE_BUTTON || gtk_widget_get_parent(GTK_WIDGET(pContainer)) != nullptr ||
      !GTK_IS_BOX(pChild) || IconButtonOf(pContainer) != nullptr)
    return TRUE;
  GList* pInside = gtk_container_get_children(GTK_CONTAINER(pChild));
  for (GList* p = pInside; p != nullptr; p = p->next)
    if (GTK_IS_IMAGE(p->data)) {
      g_object_set_data_full(pContainer, kKey, new IconButton, Forget);
      g_signal_connect_object(p->data, "notify::gicon", G_CALLBACK(OnIcon), pContainer, GConnectFlags(0));
      g_object_weak_ref(pContainer, OnGone, nullptr);
      g_vecButtons.push_back(pContainer);
      break;
    }
  g_list_free(pInside);
  return TRUE;
}

// A style or screen change of the path bar (or an icon theme change) looks
// the icons of the buttons it shows up again.
void LookingUpAgain(GtkWidget* pPathBar) {
  for (GObject* pButton : g_vecButtons)
    if (pPathBar == nullptr || gtk_widget_get_parent(GTK_WIDGET(pButton)) == pPathBar)
      IconButtonOf(pButton)->bLookingUp = true;
}

void OnStyleChanged(GtkWidget* pPathBar, gpointer) { LookingUpAgain(pPathBar); }
void OnScreenChanged(GtkWidget* pPathBar, GdkScreen*, gpointer) { LookingUpAgain(pPathBar); }
void OnIconTheme(GObject*, GParamSpec*, gpointer) { LookingUpAgain(nullptr); }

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

void FollowIconButtons() {
  if (g_pfnDispose != nullptr) return;
  auto* pClass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TOGGLE_BUTTON));
  g_pfnDispose = pClass->dispose;
  pClass->dispose = DisposeUnlessLookingUp;
  g_signal_add_emission_hook(g_signal_lookup("add", GTK_TYPE_CONTAINER), 0, OnAdd, nullptr, nullptr);
  if (GtkSettings* pSettings = gtk_settings_get_default())
    g_signal_connect(pSettings, "notify::gtk-icon-theme-name", G_CALLBACK(OnIconTheme), nullptr);
}

}  // namespace

void KeepPathBarButtonsThroughLookUps(GtkWidget* pChooser) {
  GtkWidget* pPathBar = FindPathBar(pChooser);
  if (pPathBar == nullptr) return;
  FollowIconButtons();
  g_signal_connect(pPathBar, "style-updated", G_CALLBACK(OnStyleChanged), nullptr);
  g_signal_connect(pPathBar, "screen-changed", G_CALLBACK(OnScreenChanged), nullptr);
}

GtkWidget* PathBarOf(GtkWidget* pChooser) { return FindPathBar(pChooser); }
