#include "PathBarButtons.h"

#include <algorithm>
#include <vector>

namespace {

// How long a button given up is held at most: a look-up of its icon that
// takes longer (a home folder that stopped answering) finds it gone.
constexpr gint64 kBoundUs = 60 * G_USEC_PER_SEC;
constexpr guint kCheckMs = 1000;

const char kKey[] = "harbrow-path-bar-icon";

// A home or desktop button, as the client follows it.
struct IconButton {
  // The path bar that placed it; before that, every path bar that may have
  // made it (GTK does not say which): those whose folder change was under
  // way when it was made.
  std::vector<GtkWidget*> vecBars;
  bool bPlaced = false;   // a path bar placed it
  bool bWaiting = false;  // its disposal waits, holding a reference
  gint64 nUntil = 0;      // ... until its path bars go or this time
};

std::vector<GObject*> g_vecButtons;  // every such button not yet disposed
std::vector<GObject*> g_vecWaiting;  // those whose disposal waits
std::vector<GtkWidget*> g_vecBars;   // every path bar followed, until destroyed
// The path bars whose chooser's folder change is under way: from its
// announcement until the path bar places the buttons it makes for it (or
// is destroyed). A change to a folder among the buttons shown makes none,
// and marks nothing.
std::vector<GtkWidget*> g_vecChanging;
// The path bars that set their buttons' texts again since their chooser's
// last announcement, in this dispatch of the main loop (the chooser
// announces in the one that shows the folder): they show a folder among
// the buttons they have.
std::vector<GtkWidget*> g_vecTrailShown;
guint g_nTrailShownEnd = 0;
GType g_typePathBar = 0;
guint g_nCheck = 0;
void (*g_pfnDispose)(GObject*) = nullptr;

IconButton* IconButtonOf(GObject* pButton) { return static_cast<IconButton*>(g_object_get_data(pButton, kKey)); }

template <typename T>
void Erase(std::vector<T>& vec, T item) {
  vec.erase(std::remove(vec.begin(), vec.end(), item), vec.end());
}

template <typename T>
void Add(std::vector<T>& vec, T item) {
  if (std::find(vec.begin(), vec.end(), item) == vec.end()) vec.push_back(item);
}

// Runs the disposal that waited, and lets the button go.
void Dispose(GObject* pButton) {
  Erase(g_vecWaiting, pButton);
  IconButton* pIcon = IconButtonOf(pButton);
  pIcon->bWaiting = false;
  pIcon->vecBars.clear();
  g_object_run_dispose(pButton);
  g_object_unref(pButton);
}

gboolean CheckWaiting(gpointer) {
  const gint64 nNow = g_get_monotonic_time();
  std::vector<GObject*> vecDue;
  for (GObject* pButton : g_vecWaiting)
    if (nNow >= IconButtonOf(pButton)->nUntil) vecDue.push_back(pButton);
  for (GObject* pButton : vecDue) Dispose(pButton);
  if (!g_vecWaiting.empty()) return G_SOURCE_CONTINUE;
  g_nCheck = 0;
  return G_SOURCE_REMOVE;
}

// What the path bar gives each button it makes, beyond the looks: a drag
// source of the folder's address.
bool MadeByAPathBar(GObject* pButton) {
  GtkTargetList* pTargets = gtk_drag_source_get_target_list(GTK_WIDGET(pButton));
  return pTargets != nullptr && gtk_target_list_find(pTargets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
}

// In place of the toggle buttons' own disposal: a home or desktop button
// given up while a path bar that may have made it lives is kept (a
// reference taken in disposal keeps an object that was losing its last
// one) and disposed later. Whatever its image shows: the path bar sets an
// icon it keeps from an earlier look-up without stopping the one running.
void DisposeUnlessHeld(GObject* pObject) {
  IconButton* pIcon = IconButtonOf(pObject);
  if (pIcon != nullptr && pIcon->bWaiting) return;
  if (pIcon == nullptr || pIcon->vecBars.empty() || (!pIcon->bPlaced && !MadeByAPathBar(pObject))) {
    g_pfnDispose(pObject);
    return;
  }
  pIcon->bWaiting = true;
  pIcon->nUntil = g_get_monotonic_time() + kBoundUs;
  g_object_ref(pObject);
  g_vecWaiting.push_back(pObject);
  if (g_nCheck == 0) g_nCheck = g_timeout_add(kCheckMs, CheckWaiting, nullptr);
}

void Forget(gpointer pIcon) { delete static_cast<IconButton*>(pIcon); }

void OnGone(gpointer, GObject* pButton) { Erase(g_vecButtons, pButton); }

// A path bar's disposal has cancelled its look-ups and is about to destroy
// the buttons it shows: none of its buttons waits any longer, and none
// keeps it as its parent past this.
void OnBarDestroyed(GtkWidget* pPathBar, gpointer) {
  Erase(g_vecBars, pPathBar);
  Erase(g_vecChanging, pPathBar);
  Erase(g_vecTrailShown, pPathBar);
  std::vector<GObject*> vecFreed;
  for (GObject* pButton : g_vecButtons) {
    IconButton* pIcon = IconButtonOf(pButton);
    Erase(pIcon->vecBars, pPathBar);
    if (pIcon->vecBars.empty() && pIcon->bWaiting) vecFreed.push_back(pButton);
  }
  for (GObject* pButton : vecFreed) Dispose(pButton);
}

void FollowPathBar(GtkWidget* pPathBar) {
  if (std::find(g_vecBars.begin(), g_vecBars.end(), pPathBar) != g_vecBars.end()) return;
  g_vecBars.push_back(pPathBar);
  g_signal_connect(pPathBar, "destroy", G_CALLBACK(OnBarDestroyed), nullptr);
}

gboolean EndTrailShown(gpointer) {
  g_vecTrailShown.clear();
  g_nTrailShownEnd = 0;
  return G_SOURCE_REMOVE;
}

// The text of a folder's button a path bar placed was set again: only a
// change to a folder among those it shows does that.
void OnFolderText(GObject* pLabel, GParamSpec*, gpointer) {
  GtkWidget* pButton = gtk_widget_get_parent(GTK_WIDGET(pLabel));
  GtkWidget* pPathBar = pButton != nullptr ? gtk_widget_get_parent(pButton) : nullptr;
  if (pPathBar == nullptr || std::find(g_vecBars.begin(), g_vecBars.end(), pPathBar) == g_vecBars.end()) return;
  Add(g_vecTrailShown, pPathBar);
  if (g_nTrailShownEnd == 0) g_nTrailShownEnd = g_idle_add_full(G_PRIORITY_HIGH, EndTrailShown, nullptr, nullptr);
}

// A home or desktop button the path bar is making: a toggle button without
// a parent, focused by no click and scrolled over, given a box of an image
// and a label.
bool IsNewIconButton(GObject* pContainer, GObject* pChild) {
  if (G_OBJECT_TYPE(pContainer) != GTK_TYPE_TOGGLE_BUTTON || IconButtonOf(pContainer) != nullptr) return false;
  GtkWidget* pButton = GTK_WIDGET(pContainer);
  if (gtk_widget_get_parent(pButton) != nullptr || gtk_widget_get_focus_on_click(pButton) ||
      (gtk_widget_get_events(pButton) & GDK_SCROLL_MASK) == 0 || !GTK_IS_BOX(pChild) ||
      gtk_orientable_get_orientation(GTK_ORIENTABLE(pChild)) != GTK_ORIENTATION_HORIZONTAL)
    return false;
  GList* pInside = gtk_container_get_children(GTK_CONTAINER(pChild));
  const bool bIcon = g_list_length(pInside) == 2 && GTK_IS_IMAGE(pInside->data) && GTK_IS_LABEL(pInside->next->data);
  g_list_free(pInside);
  return bIcon;
}

// GTK does not export the path bar's type: it is known by its name once
// the first path bar is made.
bool IsPathBar(GObject* pObject) {
  if (g_typePathBar == 0 && g_strcmp0(G_OBJECT_TYPE_NAME(pObject), "GtkPathBar") == 0)
    g_typePathBar = G_OBJECT_TYPE(pObject);
  return g_typePathBar != 0 && G_TYPE_CHECK_INSTANCE_TYPE(pObject, g_typePathBar);
}

// A path bar makes a home or desktop button and looks up its icon before it
// places the button (it may destroy it unplaced, for a folder change that
// the next one overtook); it places each button it shows. A button placed
// anywhere else is not a path bar's.
gboolean OnAdd(GSignalInvocationHint*, guint, const GValue* pValues, gpointer) {
  auto* pContainer = static_cast<GObject*>(g_value_get_object(&pValues[0]));
  auto* pChild = static_cast<GObject*>(g_value_get_object(&pValues[1]));
  IconButton* pIcon = IconButtonOf(pChild);
  if (IsPathBar(pContainer)) {
    FollowPathBar(GTK_WIDGET(pContainer));
    Erase(g_vecChanging, GTK_WIDGET(pContainer));
    if (pIcon != nullptr) {
      pIcon->vecBars.assign(1, GTK_WIDGET(pContainer));
      pIcon->bPlaced = true;
    }
    // A folder's button shows its name alone.
    if (GtkWidget* pText = GTK_IS_BIN(pChild) ? gtk_bin_get_child(GTK_BIN(pChild)) : nullptr; GTK_IS_LABEL(pText))
      g_signal_connect(pText, "notify::label", G_CALLBACK(OnFolderText), nullptr);
  } else if (pIcon != nullptr) {
    if (pIcon->bWaiting) return TRUE;
    g_object_weak_unref(pChild, OnGone, nullptr);
    OnGone(nullptr, pChild);
    g_object_set_data(pChild, kKey, nullptr);
  } else if (!g_vecBars.empty() && IsNewIconButton(pContainer, pChild)) {
    pIcon = new IconButton;
    // None under way (a chooser that never announces): any path bar may have.
    pIcon->vecBars = g_vecChanging.empty() ? g_vecBars : g_vecChanging;
    g_object_set_data_full(pContainer, kKey, pIcon, Forget);
    g_object_weak_ref(pContainer, OnGone, nullptr);
    g_vecButtons.push_back(pContainer);
  }
  return TRUE;
}

// Calls fn for each path bar among the widget's inner widgets (GTK has no
// accessor for a chooser's): found by its type name.
template <typename Fn>
void ForEachPathBar(GtkWidget* pWidget, Fn fn) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(pWidget), "GtkPathBar") == 0) {
    fn(pWidget);
    return;
  }
  if (!GTK_IS_CONTAINER(pWidget)) return;
  GList* pInside = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(pWidget),
      [](GtkWidget* pChild, gpointer ppList) {
        auto** pp = static_cast<GList**>(ppList);
        *pp = g_list_prepend(*pp, pChild);
      },
      &pInside);
  for (GList* p = pInside; p != nullptr; p = p->next) ForEachPathBar(GTK_WIDGET(p->data), fn);
  g_list_free(pInside);
}

GtkWidget* FindPathBar(GtkWidget* pWidget) {
  GtkWidget* pFound = nullptr;
  ForEachPathBar(pWidget, [&](GtkWidget* pPathBar) {
    if (pFound == nullptr) pFound = pPathBar;
  });
  return pFound;
}

// A chooser's widget (a dialog passes the announcement on) announces a new
// current folder once its path bar has begun to show it: by making buttons
// for it, or at once among those it has, setting their texts again. The
// latter ends the change, and leaves a change still under way (made for a
// folder asked before) under way.
gboolean OnFolderChanged(GSignalInvocationHint*, guint, const GValue* pValues, gpointer) {
  auto* pObject = static_cast<GObject*>(g_value_get_object(&pValues[0]));
  if (!GTK_IS_FILE_CHOOSER_WIDGET(pObject)) return TRUE;
  ForEachPathBar(GTK_WIDGET(pObject), [](GtkWidget* pPathBar) {
    IsPathBar(G_OBJECT(pPathBar));
    FollowPathBar(pPathBar);
    if (std::find(g_vecTrailShown.begin(), g_vecTrailShown.end(), pPathBar) != g_vecTrailShown.end())
      Erase(g_vecTrailShown, pPathBar);
    else
      Add(g_vecChanging, pPathBar);
  });
  return TRUE;
}

}  // namespace

void KeepPathBarButtonsThroughLookUps() {
  if (g_pfnDispose != nullptr) return;
  auto* pClass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TOGGLE_BUTTON));
  g_pfnDispose = pClass->dispose;
  pClass->dispose = DisposeUnlessHeld;
  g_signal_add_emission_hook(g_signal_lookup("add", GTK_TYPE_CONTAINER), 0, OnAdd, nullptr, nullptr);
  g_type_default_interface_ref(GTK_TYPE_FILE_CHOOSER);
  g_signal_add_emission_hook(g_signal_lookup("current-folder-changed", GTK_TYPE_FILE_CHOOSER), 0, OnFolderChanged,
                             nullptr, nullptr);
  // Path bars made before this (none in the client) are followed too.
  GList* pWindows = gtk_window_list_toplevels();
  for (GList* p = pWindows; p != nullptr; p = p->next)
    ForEachPathBar(GTK_WIDGET(p->data), [](GtkWidget* pPathBar) {
      IsPathBar(G_OBJECT(pPathBar));
      FollowPathBar(pPathBar);
    });
  g_list_free(pWindows);
}

GtkWidget* PathBarOf(GtkWidget* pChooser) { return FindPathBar(pChooser); }
