#pragma once
// CCookieVisitor: one renderer's cookie read in the browser process. Made
// when the request arrives, it opens the renderer's answer semaphore; once
// the store has listed the URL's cookies it writes the first value of the
// name into the cookie record, posts the semaphore once (also for no match
// or a failed listing) and closes it. The name stays: the renderer removes
// it.

#include <semaphore.h>

#include <functional>
#include <string>

typedef struct _GList GList;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

class CCookieVisitor {
 public:
  explicit CCookieVisitor(const std::string& strKey);
  ~CCookieVisitor();
  CCookieVisitor(const CCookieVisitor&) = delete;
  CCookieVisitor& operator=(const CCookieVisitor&) = delete;

  // False when the answer semaphore could not be opened (logged): the
  // renderer no longer waits, and such a visitor answers nothing.
  bool IsOpen() const { return m_psemaphore != SEM_FAILED; }

  // Answers from a list of SoupCookie (null: nothing found) and posts.
  void Answer(GList* pCookies);

  // Called once the visitor has answered and is gone.
  void SetDone(std::function<void()> fnDone) { m_fnDone = std::move(fnDone); }

  // The store's completion callback; takes and deletes the visitor.
  static void OnCookies(GObject* pSource, GAsyncResult* pResult, void* pVisitor);

 private:
  std::string m_strKey;
  std::string m_strGetCookieSemName;
  sem_t* m_psemaphore = SEM_FAILED;
  bool m_bPosted = false;
  std::function<void()> m_fnDone;
};
