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
#include <memory>
#include <mutex>
#include <string>

#include "ChannelNames.h"
#include "ClientDefine.h"
#include "ShareMemory.h"
#include "SignalListener.h"

class ReceiverDouble {
 public:
  // strProgramFolder keys the shared-memory records, as the client's.
  explicit ReceiverDouble(const std::string& strProgramFolder) : m_records(Records(strProgramFolder)) {
    m_pListener = std::make_unique<SignalListener>([this](DBusConnection* pConnection, DBusMessage* pMessage) {
      if (dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "vomu_cef_GetLocalFilePath")) {
        const std::string strTag = FirstArgument(pMessage);
        bool bKeptOpen = false;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          bKeptOpen = m_bKeepOpen;
          if (bKeptOpen) m_strOpenTag = strTag;
        }
        if (!bKeptOpen) AnswerPath(strTag);
        ++m_nPathRequests;
      }
      if (dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "vomu_cef_exportlog_ex"))
        AnswerExport(pConnection, pMessage);
    });
  }

  // The file dialog's choice ("" for a cancelled dialog), cut to the
  // record's 260 bytes as the receiver does.
  void ChoosePath(const std::string& strPath) { m_strPath = strPath; }
  // From now on the dialog stays open until CloseDialog: a request is seen
  // (PathRequests) but answered only then, as while the user takes her time.
  void KeepDialogOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bKeepOpen = true;
  }
  // Answers the request kept open with the chosen path.
  void CloseDialog() {
    std::string strTag;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      strTag.swap(m_strOpenTag);
    }
    AnswerPath(strTag);
  }
  // The requests for a path seen so far, answered or kept open.
  int PathRequests() const { return m_nPathRequests.load(); }
  // The export's reply for a type; the default replies "-1".
  void OnExport(std::function<std::string(const std::string& strType)> fnReply) { m_fnExport = std::move(fnReply); }

 private:
  static CShareMemory* Records(const std::string& strProgramFolder) {
    CShareMemory* pRecords = new CShareMemory;
    pRecords->SetKeyPath(strProgramFolder);
    pRecords->InitLocalFilePathShareMemory();
    return pRecords;
  }

  static std::string FirstArgument(DBusMessage* pMessage) {
    const char* pszFirst = "";
    const char* pszSecond = "";
    DBusError error;
    dbus_error_init(&error);
    dbus_message_get_args(pMessage, &error, DBUS_TYPE_STRING, &pszFirst, DBUS_TYPE_STRING, &pszSecond,
                          DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    return pszFirst;
  }

  // The renderer's answer semaphore is the one its signal names.
  void AnswerPath(const std::string& strTag) {
    LOCAL_FILE_PATH_MEMORY record;
    memset(&record, 0, sizeof(record));
    strncpy(record.szLocalFilePath, m_strPath.c_str(), sizeof(record.szLocalFilePath) - 1);
    m_records->WriteLocalFilePathParam(record);
    AnswerSemaphore answer;
    std::string strError;
    if (answer.Open(CLIENT_SEM_GET_LOCAL_FILE_PATH, strTag, strError)) sem_post(answer.Get());
  }

  void AnswerExport(DBusConnection* pConnection, DBusMessage* pMessage) {
    const char* pszType = "";
    const char* pszSecond = "";
    DBusError error;
    dbus_error_init(&error);
    dbus_message_get_args(pMessage, &error, DBUS_TYPE_STRING, &pszType, DBUS_TYPE_STRING, &pszSecond,
                          DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    SignalListener::ReplyText(pConnection, pMessage, m_fnExport ? m_fnExport(pszType) : std::string("-1"));
  }

  std::unique_ptr<CShareMemory> m_records;
  std::string m_strPath;
  std::mutex m_mutex;  // the open dialog's state, shared with the listener's thread
  bool m_bKeepOpen = false;
  std::string m_strOpenTag;
  std::atomic<int> m_nPathRequests{0};
  std::function<std::string(const std::string&)> m_fnExport;
  std::unique_ptr<SignalListener> m_pListener;  // last: stops before the members it uses go
};
