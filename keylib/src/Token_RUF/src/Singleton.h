#ifndef TUVK_SINGLETON_H
#define TUVK_SINGLETON_H

// One instance of T per process: made on the first getInstance() call (safe
// when threads race for it), destroyed at process exit. A T with a private
// constructor names Singleton<T> as a friend.
template <typename T>
class Singleton {
 public:
  static T& getInstance() {
    static T instance;
    return instance;
  }

  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 protected:
  Singleton() = default;
  virtual ~Singleton() = default;
};

#endif
