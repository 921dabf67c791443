#pragma once
// Names of the client's POSIX semaphores for one running client. The
// browser process draws a fresh instance tag at start and hands it to its
// renderers; every guard semaphore's name is the fixed name of
// ClientDefine.h, ".", and the tag. Nobody else can know the names in
// advance, so a client never opens another user's semaphore (or one made to
// block it) and never meets one of another instance. The answer semaphores
// of the page requests have a tag of their own per request
// (AnswerSemaphore, below).

#include <semaphore.h>
#include <sys/types.h>

#include <string>

// 16 hexadecimal digits from the kernel's random source; empty on failure.
std::string NewChannelTag();

// The tag of this process (empty until set: the fixed names alone).
void SetChannelTag(const std::string& strTag);
const std::string& ChannelTag();

// strBase + "." + the tag, or strBase alone while no tag is set.
std::string ChannelName(const char* pszBase);

// Removes this user's semaphores of the client under strBase whose tag is
// not the current one: what a client of this user that ended without
// cleaning up left in /dev/shm. Only for the holder of the single-instance
// lock.
void RemoveStaleChannels(const char* pszBase);

// True for a tag as NewChannelTag makes it: 16 lowercase hexadecimal digits.
bool IsChannelTag(const std::string& strTag);

// A named semaphore that only this user can reach. The name is used only
// when the file behind it, /dev/shm/sem.<name>, is a regular file of this
// user that nobody else may open, of a semaphore's size: the file is checked
// on the descriptor that is then mapped, so the object checked is the object
// used. An object of another user is never mapped, waited on or posted to.
// The result is a mapping: UnmapSemaphore gives it back (never sem_close).
//
// OpenGuardSemaphore makes the name when it is missing (O_CREAT|O_EXCL,
// 0600, value nValue). An own object there that is no private semaphore
// (open to others, another size) is never narrowed or reused: its name is
// removed and the semaphore made anew, so no descriptor opened on the old
// object reaches the new one. Another user's object, or an own one whose
// name cannot be removed, is refused: null, strError says why and *pOwner
// names the owner.
sem_t* OpenGuardSemaphore(const std::string& strName, unsigned nValue, std::string& strError, uid_t* pOwner);
void UnmapSemaphore(sem_t* pSem);

// A page request's answer semaphore: one for each request, made by the side
// that waits and known to the answering side only through the tag that the
// request carries (the first argument of its page signal).
//
// The waiter makes it (Create): value 0, mode 0600, at pszBase + "." + a
// fresh tag, with O_EXCL, so the semaphore it waits on is always its own; a
// name someone else already holds gets another tag. The answerer opens that
// name only (Open, never creating it), through the owner check above.
//
// The maker closes the semaphore and removes its name when its wait is
// over; the opener only unmaps it.
class AnswerSemaphore {
 public:
  AnswerSemaphore() = default;
  ~AnswerSemaphore() { Close(); }
  AnswerSemaphore(const AnswerSemaphore&) = delete;
  AnswerSemaphore& operator=(const AnswerSemaphore&) = delete;

  // False with errno when no tag gave a name of its own (errno EEXIST after
  // every try) or the semaphore cannot be made.
  bool Create(const char* pszBase);
  // False with strError when the tag is malformed, the name does not exist
  // (the waiter gave up) or the object is not this user's private one.
  bool Open(const char* pszBase, const std::string& strTag, std::string& strError);

  bool IsOpen() const { return m_pSem != nullptr; }
  sem_t* Get() const { return m_pSem; }
  const std::string& Tag() const { return m_strTag; }
  const std::string& Name() const { return m_strName; }
  void Close();

  // Tries of Create before it gives up.
  static constexpr int kCreateTries = 8;

 private:
  sem_t* m_pSem = nullptr;
  bool m_bMaker = false;
  std::string m_strTag;
  std::string m_strName;
};
