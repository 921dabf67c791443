#pragma once
// Plays the browser process's page-signal receiver on the test's session
// bus for the local-file dialog and the log export, under the receiver's
// names: the dialog's answer goes into the local-file-path record and the
// answer semaphore, the export's into a reply to the blocking signal.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <semaphore.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ClientDefine.h"
#include "ShareMemory.h"

class ReceiverDouble {
 public:
  // strProgramFolder keys the shared-memory records, as the client's.
  explicit ReceiverDouble(const std::string& strProgramFolder) {
    m_records.SetKeyPath(strProgramFolder);
    m_records.InitLocalFilePathShareMemory();
    DBusError error;
    dbus_error_init(&error);
    m_pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    const std::string strRule = std::string("type='signal',interface='") + CLIENT_DBUS_INTERFACE + "'";
    dbus_bus_add_match(m_pConnection, strRule.c_str(), &error);
    dbus_connection_flush(m_pConnection);
    m_thread = std::thread([this] { Run(); });
  }
  ~ReceiverDouble() {
    m_bStop = true;
    m_thread.join();
    dbus_connection_close(m_pConnection);
    dbus_connection_unref(m_pConnection);
  }

  // The file dialog's choice ("" for a cancelled dialog), cut to the
  // record's 260 bytes as the receiver does.
  void ChoosePath(const std::string& strPath) { m_strPath = strPath; }
  // The export's reply for a type; the default replies "-1".
  void OnExport(std::function<std::string(const std::string& strType)> fnReply) { m_fnExport = std::move(fnReply); }

 private:
  void Run() {
    while (!m_bStop) {
      dbus_connection_read_write(m_pConnection, 50);
      while (DBusMessage* pMessage = dbus_connection_pop_message(m_pConnection)) {
        if (dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "vomu_cef_GetLocalFilePath")) AnswerPath();
        if (dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "vomu_cef_exportlog_ex")) AnswerExport(pMessage);
        dbus_message_unref(pMessage);
      }
    }
  }

  void AnswerPath() {
    LOCAL_FILE_PATH_MEMORY record;
    memset(&record, 0, sizeof(record));
    strncpy(record.szLocalFilePath, m_strPath.c_str(), sizeof(record.szLocalFilePath) - 1);
    m_records.WriteLocalFilePathParam(record);
    sem_t* pSem = sem_open(CLIENT_SEM_GET_LOCAL_FILE_PATH, O_CREAT, 0600, 0);
    if (pSem == SEM_FAILED) return;
    sem_post(pSem);
    sem_close(pSem);
  }

  void AnswerExport(DBusMessage* pMessage) {
    const char* pszType = "";
    const char* pszSecond = "";
    DBusError error;
    dbus_error_init(&error);
    dbus_message_get_args(pMessage, &error, DBUS_TYPE_STRING, &pszType, DBUS_TYPE_STRING, &pszSecond,
                          DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    const std::string strReply = m_fnExport ? m_fnExport(pszType) : std::string("-1");
    const char* pszReply = strReply.c_str();
    DBusMessage* pReply = dbus_message_new_method_return(pMessage);
    dbus_message_append_args(pReply, DBUS_TYPE_STRING, &pszReply, DBUS_TYPE_INVALID);
    dbus_connection_send(m_pConnection, pReply, nullptr);
    dbus_connection_flush(m_pConnection);
    dbus_message_unref(pReply);
  }

  CShareMemory m_records;
  DBusConnection* m_pConnection = nullptr;
  std::string m_strPath;
  std::function<std::string(const std::string&)> m_fnExport;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};
