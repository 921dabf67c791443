#pragma once
// CUpdateWnd: the update check with its dialogs. This least form answers
// "already the latest" (8) and shows nothing; in forced mode (damaged
// resources) it answers a failure (1), which ends the client.

#include <gtk/gtk.h>

#include <string>

class CUpdateWnd;

// Heap record handed to OnAppUpdate, which frees it together with the int.
struct APP_UPDATE_PARAM {
  CUpdateWnd* pUpdateWnd;
  int* pnResult;
};

class CUpdateWnd {
 public:
  CUpdateWnd() = default;
  ~CUpdateWnd() = default;

  void SetParentWnd(GtkWidget* pWnd) { m_pParentWnd = pWnd; }
  // Runs one check on the calling worker thread; the result code.
  int startUpdate(bool bBlock, bool bSilent);
  // Shows the running check's window; none exists in this form.
  void ShowCheckUpdate();
  // Idle callback on the main thread; data is an APP_UPDATE_PARAM.
  static gboolean OnAppUpdate(gpointer data);
  // Installed client package version ("dpkg -s harbrowMRV"), or empty.
  static std::string GetLocalSetupversion();

  bool m_bSilent = true;
  bool m_bUserCancel = false;
  bool m_bUpdateFrist = false;
  GtkWidget* m_pCheckupWnd = nullptr;

 private:
  GtkWidget* m_pParentWnd = nullptr;
};
