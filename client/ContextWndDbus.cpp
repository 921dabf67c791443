// The main window's D-Bus receiver: the session-bus connection on the GLib
// main loop and the members it carries out.

#include <dbus/dbus-glib-lowlevel.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "BrowserPageScope.h"
#include "ContextWnd.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"

int CContextWnd::InitDbs() {
  FLOW_LOG(LOG_INFO, "初始化dbus");
  DBusError error;
  dbus_error_init(&error);
  m_pconnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (m_pconnection == nullptr) {
    FLOW_LOG(LOG_ERROR, "Failed to connect to the D-Bus session bus: %s",
             error.message ? error.message : "");
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_setup_with_g_main(m_pconnection, nullptr);
  const std::string strRule = "type='signal',interface='" + m_strDbusInterface + "'";
  dbus_bus_add_match(m_pconnection, strRule.c_str(), &error);
  if (dbus_error_is_set(&error)) {
    FLOW_LOG(LOG_ERROR, "Failed to add D-Bus match rule: %s", error.message);
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_add_filter(m_pconnection, receive_message_from_dbus, this, nullptr);
  return 0;
}

DBusHandlerResult CContextWnd::receive_message_from_dbus(DBusConnection*,
                                                         DBusMessage* pMessage,
                                                         void* pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const char* pszInterface = dbus_message_get_interface(pMessage);
  if (pszInterface == nullptr || self->m_strDbusInterface != pszInterface)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

  // "Activate" comes from a second start, which ends right after sending,
  // so its sender is not checked.
  if (dbus_message_is_signal(pMessage, self->m_strDbusInterface.c_str(), "Activate")) {
    DBusError error;
    dbus_error_init(&error);
    const char* pszUrl = nullptr;
    const char* pszSecond = nullptr;
    printf("显示主界面\n");
    if (dbus_message_get_args(pMessage, &error, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_STRING,
                              &pszSecond, DBUS_TYPE_INVALID)) {
      self->OnActivate(pszUrl);
    } else {
      dbus_error_free(&error);
      self->OnActivate(nullptr);
    }
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

void CContextWnd::OnActivate(const char* pszUrl) {
  if (pszUrl != nullptr && pszUrl[0] != '\0' && m_pHandler != nullptr) {
    PageScopeAddStartUrl(pszUrl);
    WebKitWebView* pView = m_pHandler->GetBrowserFromId(1);
    if (pView != nullptr) {
      webkit_web_view_stop_loading(pView);
      webkit_web_view_load_uri(pView, pszUrl);
    }
  }
  g_idle_add(center_window, window);
}
