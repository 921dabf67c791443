// DevTools of the browser handler: the context menu's entries (only with
// the debug switch on; with it off there is no menu at all) and the keys
// the client takes before the page: F5 reloads, F12 toggles DevTools with
// the switch on and is swallowed with it off, left Ctrl+Shift+F12 opens
// DevTools always.

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "SimpleHandler.h"
#include "Webdebugable.h"

namespace {

// Whether the F12 toggle last opened DevTools.
bool bShowDev = false;

// A key the page left unhandled comes back through the window a second
// time (WebKit hands it on once its web process has answered); the same
// press must not act twice.
struct LastPress {
  guint32 nTime = 0;
  guint16 nCode = 0;
  bool bSeen = false;
} g_lastPress;

bool IsRepeatedDelivery(const GdkEventKey* pEvent) {
  const bool bRepeated = g_lastPress.bSeen && g_lastPress.nTime == pEvent->time &&
                         g_lastPress.nCode == pEvent->hardware_keycode;
  g_lastPress = {pEvent->time, pEvent->hardware_keycode, true};
  return bRepeated;
}

struct MenuCommand {
  SimpleHandler* pHandler;
  WebKitWebView* pView;
  int nCommand;
};

void OnMenuAction(GSimpleAction*, GVariant*, gpointer pData) {
  auto* pCommand = static_cast<MenuCommand*>(pData);
  SimpleHandler* pHandler = pCommand->pHandler;
  if (SimpleHandler::GetInstance() == pHandler && pHandler->GetBrowserId(pCommand->pView) != 0)
    pHandler->OnContextMenuCommand(pCommand->pView, pCommand->nCommand);
}

WebKitContextMenuItem* CommandItem(SimpleHandler* pHandler, WebKitWebView* pView,
                                   int nCommand, const char* pszName, const char* pszLabel) {
  GSimpleAction* pAction = g_simple_action_new(pszName, nullptr);
  g_signal_connect_data(pAction, "activate", G_CALLBACK(OnMenuAction),
                        new MenuCommand{pHandler, pView, nCommand},
                        [](gpointer p, GClosure*) { delete static_cast<MenuCommand*>(p); },
                        GConnectFlags(0));
  WebKitContextMenuItem* pItem =
      webkit_context_menu_item_new_from_gaction(G_ACTION(pAction), pszLabel, nullptr);
  g_object_unref(pAction);
  return pItem;
}

gboolean OnViewContextMenu(WebKitWebView* pView, WebKitContextMenu* pMenu, GdkEvent*,
                           WebKitHitTestResult*, gpointer pThis) {
  return static_cast<SimpleHandler*>(pThis)->OnBeforeContextMenu(pView, pMenu);
}

gboolean OnViewKeyPress(GtkWidget* pWidget, GdkEventKey* pEvent, gpointer pThis) {
  return static_cast<SimpleHandler*>(pThis)->OnPreKeyEvent(WEBKIT_WEB_VIEW(pWidget), pEvent);
}

// DevTools get a window of their own: WebKit docks them into the page's
// window first, and they are taken out of it once it has.
gboolean OnInspectorAttach(WebKitWebInspector* pInspector, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* pIdleInspector = WEBKIT_WEB_INSPECTOR(p);
        if (webkit_web_inspector_is_attached(pIdleInspector))
          webkit_web_inspector_detach(pIdleInspector);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(pInspector), g_object_unref);
  return FALSE;
}

bool KeyDown(const char* pszKeys, KeyCode code) {
  return code != 0 && (pszKeys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

void SimpleHandler::ConnectDevToolsSignals(WebKitWebView* pView) {
  g_signal_connect(pView, "context-menu", G_CALLBACK(OnViewContextMenu), this);
  // Before WebKit's own handler, which runs last.
  g_signal_connect(pView, "key-press-event", G_CALLBACK(OnViewKeyPress), this);
  g_signal_connect(webkit_web_view_get_inspector(pView), "attach",
                   G_CALLBACK(OnInspectorAttach), nullptr);
}

void SimpleHandler::ShowDevTools(WebKitWebView* pView) {
  webkit_web_inspector_show(webkit_web_view_get_inspector(pView));
}

void SimpleHandler::CloseDevTools(WebKitWebView* pView) {
  webkit_web_inspector_close(webkit_web_view_get_inspector(pView));
}

bool SimpleHandler::OnBeforeContextMenu(WebKitWebView* pView, WebKitContextMenu* pModel) {
  if (!CWebdebugable().IsDebugable()) return true;
  // WebKit proposes its own inspect entry; ours comes last, once.
  for (GList* pItem = webkit_context_menu_get_items(pModel); pItem != nullptr;) {
    auto* pEntry = static_cast<WebKitContextMenuItem*>(pItem->data);
    pItem = pItem->next;
    if (webkit_context_menu_item_get_stock_action(pEntry) ==
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
      webkit_context_menu_remove(pModel, pEntry);
  }
  webkit_context_menu_append(pModel, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(pModel, CommandItem(this, pView, CLIENT_ID_SHOW_DEVTOOLS,
                                                 "show-devtools", "_Show DevTools"));
  webkit_context_menu_append(pModel, CommandItem(this, pView, CLIENT_ID_CLOSE_DEVTOOLS,
                                                 "close-devtools", "Close DevTools"));
  webkit_context_menu_append(pModel, webkit_context_menu_item_new_separator());
  // WebKit's own action inspects the element under the pointer.
  webkit_context_menu_append(
      pModel, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT));
  return false;
}

bool SimpleHandler::OnContextMenuCommand(WebKitWebView* pView, int command_id) {
  switch (command_id) {
    case CLIENT_ID_SHOW_DEVTOOLS:
    case CLIENT_ID_INSPECT_ELEMENT:
      ShowDevTools(pView);
      return true;
    case CLIENT_ID_CLOSE_DEVTOOLS:
      CloseDevTools(pView);
      return true;
    default:
      return false;
  }
}

bool SimpleHandler::OnPreKeyEvent(WebKitWebView* pView, const GdkEventKey* pEvent) {
  if (pEvent->type != GDK_KEY_PRESS || IsRepeatedDelivery(pEvent)) return false;
  GdkDisplay* pGdkDisplay = gtk_widget_get_display(GTK_WIDGET(pView));
  const bool bOwnConnection = !GDK_IS_X11_DISPLAY(pGdkDisplay);
  Display* pDisplay =
      bOwnConnection ? XOpenDisplay(nullptr) : GDK_DISPLAY_XDISPLAY(pGdkDisplay);
  if (pDisplay == nullptr) return false;
  const KeyCode f5 = XKeysymToKeycode(pDisplay, XK_F5);
  const KeyCode f12 = XKeysymToKeycode(pDisplay, XK_F12);
  const KeyCode leftControl = XKeysymToKeycode(pDisplay, XK_Control_L);
  const KeyCode leftShift = XKeysymToKeycode(pDisplay, XK_Shift_L);
  // The physical state: the right-hand keys do not count.
  char szKeys[32] = {0};
  XQueryKeymap(pDisplay, szKeys);
  if (bOwnConnection) XCloseDisplay(pDisplay);

  const KeyCode code = static_cast<KeyCode>(pEvent->hardware_keycode);
  if (code == f5 && f5 != 0) {
    webkit_web_view_reload(pView);
    return false;
  }
  if (code != f12 || f12 == 0) return false;
  if (KeyDown(szKeys, leftControl) && KeyDown(szKeys, leftShift)) {
    ShowDevTools(pView);
    return false;
  }
  if (!CWebdebugable().IsDebugable()) return true;
  bShowDev = !bShowDev;
  if (bShowDev)
    ShowDevTools(pView);
  else
    CloseDevTools(pView);
  return false;
}
