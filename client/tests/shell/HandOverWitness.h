#pragma once
// A witness on the test's session bus of a later start's hand-over to the
// running client: a monitor connection (BecomeMonitor) that records, on its
// own thread and in the order the bus routes them, every "Activate" of the
// client's interface and every answer (method return or error) on the bus.
//
// That the client holds a hand-over is seen, not taken from a pause: the
// client takes the messages of its connection one by one in the order they
// came, so once it has answered a Ping sent after the later start's
// "Activate" reached it, it has taken that "Activate" too. It holds it when
// no answer to the "Activate" went out before the Ping's (the bus routes
// one sender's messages in the order sent).

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientDefine.h"

class HandOverWitness {
 public:
  HandOverWitness() {
    m_pMonitor = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    m_pCaller = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    if (m_pMonitor == nullptr || m_pCaller == nullptr) return;
    dbus_connection_set_exit_on_disconnect(m_pMonitor, FALSE);
    dbus_connection_set_exit_on_disconnect(m_pCaller, FALSE);
    DBusMessage* pCall = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const char* aRules[] = {"type='signal',interface='" CLIENT_DBUS_INTERFACE "',member='Activate'",
                            "type='method_return'", "type='error'"};
    const char** ppRules = aRules;
    const dbus_uint32_t nFlags = 0;
    dbus_message_append_args(pCall, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &ppRules, 3, DBUS_TYPE_UINT32, &nFlags,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* pReply = dbus_connection_send_with_reply_and_block(m_pMonitor, pCall, 5000, &error);
    dbus_message_unref(pCall);
    if (pReply == nullptr) {
      m_strWhy = std::string("BecomeMonitor: ") + (error.message != nullptr ? error.message : "");
      dbus_error_free(&error);
      return;
    }
    dbus_message_unref(pReply);
    m_thread = std::thread([this] { Run(); });
  }
  ~HandOverWitness() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    for (DBusConnection* pConnection : {m_pMonitor, m_pCaller}) {
      if (pConnection == nullptr) continue;
      dbus_connection_close(pConnection);
      dbus_connection_unref(pConnection);
    }
  }
  HandOverWitness(const HandOverWitness&) = delete;
  HandOverWitness& operator=(const HandOverWitness&) = delete;

  bool ok() const { return m_thread.joinable(); }
  const std::string& why() const { return m_strWhy; }

  // Waits up to nSeconds until the owner of the client's bus name has taken
  // an "Activate" with the URL strUrl and holds it: no answer to it went
  // out. False, with what was seen in *pSeen, when that is not seen in time.
  bool SeesHeld(const std::string& strUrl, int nSeconds, std::string* pSeen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    const auto msLeft = [&] {
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    *pSeen = "no \"Activate\" with " + strUrl + " to the owner of " CLIENT_DBUS_NAME;
    for (; msLeft() > 0; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      const std::string strOwner = NameOwner();
      Seen activate;
      if (strOwner.empty() || !Find([&](const Seen& seen) { return seen.IsActivate(strOwner, strUrl); }, &activate))
        continue;
      const dbus_uint32_t nPing = Ping(strOwner, msLeft());
      if (nPing == 0) {
        *pSeen = "the client did not answer a Ping after the \"Activate\"";
        return false;
      }
      // The Ping's answer, as the witness saw it, and what went before it.
      size_t nPingAnswer = 0;
      while (!FindIndex([&](const Seen& seen) { return seen.Answers(m_strCaller, nPing); }, &nPingAnswer)) {
        if (msLeft() <= 0) {
          *pSeen = "the witness did not see the Ping's answer";
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      size_t nAnswer = 0;
      if (FindIndex([&](const Seen& seen) { return seen.Answers(activate.strSender, activate.nSerial); }, &nAnswer) &&
          nAnswer < nPingAnswer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *pSeen = "the client answered the \"Activate\": " + m_vecSeen[nAnswer].strErrorName;
        return false;
      }
      return true;
    }
    return false;
  }

 private:
  struct Seen {
    int nType = 0;
    std::string strSender;
    std::string strDestination;
    std::string strMember;
    std::string strFirst;      // the first STRING argument of a signal
    std::string strErrorName;  // empty for a method return
    dbus_uint32_t nSerial = 0;
    dbus_uint32_t nReplySerial = 0;

    bool IsActivate(const std::string& strTo, const std::string& strUrl) const {
      return nType == DBUS_MESSAGE_TYPE_SIGNAL && strMember == "Activate" && strDestination == strTo &&
             strFirst == strUrl;
    }
    bool Answers(const std::string& strTo, dbus_uint32_t nCallSerial) const {
      return (nType == DBUS_MESSAGE_TYPE_METHOD_RETURN || nType == DBUS_MESSAGE_TYPE_ERROR) &&
             strDestination == strTo && nReplySerial == nCallSerial;
    }
  };

  static std::string Text(const char* psz) { return psz != nullptr ? psz : ""; }

  void Run() {
    while (!m_bStop && dbus_connection_read_write(m_pMonitor, 50)) {
      while (DBusMessage* pMessage = dbus_connection_pop_message(m_pMonitor)) {
        Seen seen;
        seen.nType = dbus_message_get_type(pMessage);
        seen.strSender = Text(dbus_message_get_sender(pMessage));
        seen.strDestination = Text(dbus_message_get_destination(pMessage));
        seen.strMember = Text(dbus_message_get_member(pMessage));
        seen.strErrorName = Text(dbus_message_get_error_name(pMessage));
        seen.nSerial = dbus_message_get_serial(pMessage);
        seen.nReplySerial = dbus_message_get_reply_serial(pMessage);
        DBusMessageIter args;
        if (seen.nType == DBUS_MESSAGE_TYPE_SIGNAL && dbus_message_iter_init(pMessage, &args) &&
            dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
          const char* pszFirst = nullptr;
          dbus_message_iter_get_basic(&args, &pszFirst);
          seen.strFirst = Text(pszFirst);
        }
        dbus_message_unref(pMessage);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecSeen.push_back(std::move(seen));
      }
    }
  }

  template <typename Match>
  bool FindIndex(Match match, size_t* pIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecSeen.size(); ++i) {
      if (match(m_vecSeen[i])) {
        *pIndex = i;
        return true;
      }
    }
    return false;
  }
  template <typename Match>
  bool Find(Match match, Seen* pFound) {
    size_t nIndex = 0;
    if (!FindIndex(match, &nIndex)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    *pFound = m_vecSeen[nIndex];
    return true;
  }

  // The unique name that owns the client's bus name, empty when none.
  std::string NameOwner() {
    DBusMessage* pCall =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    const char* pszName = CLIENT_DBUS_NAME;
    dbus_message_append_args(pCall, DBUS_TYPE_STRING, &pszName, DBUS_TYPE_INVALID);
    DBusMessage* pReply = dbus_connection_send_with_reply_and_block(m_pCaller, pCall, 2000, nullptr);
    dbus_message_unref(pCall);
    const char* pszOwner = nullptr;
    std::string strOwner;
    if (pReply != nullptr && dbus_message_get_args(pReply, nullptr, DBUS_TYPE_STRING, &pszOwner, DBUS_TYPE_INVALID))
      strOwner = pszOwner;
    if (pReply != nullptr) dbus_message_unref(pReply);
    return strOwner;
  }

  // Pings strTo and waits up to nMs for the answer; the Ping's serial, 0
  // when no answer came.
  dbus_uint32_t Ping(const std::string& strTo, int nMs) {
    if (m_strCaller.empty()) m_strCaller = Text(dbus_bus_get_unique_name(m_pCaller));
    DBusMessage* pCall =
        dbus_message_new_method_call(strTo.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping");
    DBusMessage* pReply = dbus_connection_send_with_reply_and_block(m_pCaller, pCall, nMs > 0 ? nMs : 1, nullptr);
    const dbus_uint32_t nSerial = dbus_message_get_serial(pCall);
    dbus_message_unref(pCall);
    const bool bAnswered = pReply != nullptr && dbus_message_get_type(pReply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (pReply != nullptr) dbus_message_unref(pReply);
    return bAnswered ? nSerial : 0;
  }

  DBusConnection* m_pMonitor = nullptr;
  DBusConnection* m_pCaller = nullptr;
  std::string m_strCaller;
  std::string m_strWhy;
  std::mutex m_mutex;  // m_vecSeen, filled on the witness's thread
  std::vector<Seen> m_vecSeen;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};
