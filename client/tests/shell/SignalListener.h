#pragma once
// A second party on the test's session bus: its own private connection that
// hears every signal of the client's interface and hands each to a
// callback on its own thread, until it is destroyed.

#include <dbus/dbus.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ClientDefine.h"

class SignalListener {
 public:
  typedef std::function<void(DBusConnection* pConnection, DBusMessage* pMessage)> Handler;
  explicit SignalListener(Handler fnHandler) : m_fnHandler(std::move(fnHandler)) {
    DBusError error;
    dbus_error_init(&error);
    m_pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    const std::string strRule = std::string("type='signal',interface='") + CLIENT_DBUS_INTERFACE + "'";
    dbus_bus_add_match(m_pConnection, strRule.c_str(), &error);
    dbus_connection_flush(m_pConnection);
    m_thread = std::thread([this] { Run(); });
  }
  ~SignalListener() {
    m_bStop = true;
    m_thread.join();
    dbus_connection_close(m_pConnection);
    dbus_connection_unref(m_pConnection);
  }
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

  // A method return to pMessage with one string.
  static void ReplyText(DBusConnection* pConnection, DBusMessage* pMessage, const std::string& strText) {
    const char* pszText = strText.c_str();
    DBusMessage* pReply = dbus_message_new_method_return(pMessage);
    dbus_message_append_args(pReply, DBUS_TYPE_STRING, &pszText, DBUS_TYPE_INVALID);
    dbus_connection_send(pConnection, pReply, nullptr);
    dbus_connection_flush(pConnection);
    dbus_message_unref(pReply);
  }

 private:
  void Run() {
    while (!m_bStop) {
      dbus_connection_read_write(m_pConnection, 50);
      while (DBusMessage* pMessage = dbus_connection_pop_message(m_pConnection)) {
        m_fnHandler(m_pConnection, pMessage);
        dbus_message_unref(pMessage);
      }
    }
  }
  Handler m_fnHandler;
  DBusConnection* m_pConnection = nullptr;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};
