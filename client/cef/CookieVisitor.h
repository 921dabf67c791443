#pragma once
// CCookieVisitor: one renderer's cookie read in the browser process. Made
// when the request arrives, it opens the answer semaphore the renderer made
// for it (the request's tag; ChannelNames.h); once the store has listed the
// URL's cookies it writes the first value of the name into the cookie
// record and posts the semaphore once (also for no match or a failed
// listing). The renderer removes the name.

#include <functional>
#include <string>

#include "ChannelNames.h"

typedef struct _GList GList;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

class CCookieVisitor {
 public:
  CCookieVisitor(const std::string& strKey, const std::string& strTag);
  ~CCookieVisitor();
  CCookieVisitor(const CCookieVisitor&) = delete;
  CCookieVisitor& operator=(const CCookieVisitor&) = delete;

  // False when the answer semaphore could not be opened as the renderer's
  // (logged); such a visitor answers nothing and the renderer's wait runs
  // out.
  bool IsOpen() const { return m_answer.IsOpen(); }

  // Answers from a list of SoupCookie (null: nothing found) and posts.
  void Answer(GList* pCookies);

  // Called once the visitor has answered and is gone.
  void SetDone(std::function<void()> fnDone) { m_fnDone = std::move(fnDone); }

  // The store's completion callback; takes and deletes the visitor.
  static void OnCookies(GObject* pSource, GAsyncResult* pResult, void* pVisitor);

 private:
  std::string m_strKey;
  std::string m_strGetCookieSemName;
  AnswerSemaphore m_answer;
  bool m_bPosted = false;
  std::function<void()> m_fnDone;
};
