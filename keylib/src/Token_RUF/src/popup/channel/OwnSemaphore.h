#ifndef TUVK_OWNSEMAPHORE_H
#define TUVK_OWNSEMAPHORE_H

#include <semaphore.h>

#include <string>

// A named semaphore of this user (initial value 1, mode 0600), for the
// shared memories that the key libraries and the pop-up share. A missing one
// is made exclusively; an existing one is opened through its file under
// /dev/shm, without following a link, and used only when that descriptor is
// a file of this user with no access for others (one that has it is removed
// and made anew, so a descriptor opened while it was open to others does not
// reach the new one). Another user's semaphore is never mapped, waited on or
// posted to.
class OwnSemaphore {
 public:
  explicit OwnSemaphore(const std::string& name);
  ~OwnSemaphore();
  OwnSemaphore(const OwnSemaphore&) = delete;
  OwnSemaphore& operator=(const OwnSemaphore&) = delete;

  // Null when the semaphore could not be had (printed: "sem_open").
  sem_t* get() const { return sem_; }
  // Whether the name was refused because another user's object holds it.
  bool foreign() const { return foreign_; }

 private:
  sem_t* sem_ = nullptr;
  bool madeHere_ = false;
  bool foreign_ = false;
};

#endif
