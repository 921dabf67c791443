#ifndef TUVK_POPWIN_WINDOWKEY_H
#define TUVK_POPWIN_WINDOWKEY_H

// A PIN window's own 3DES key (two 8-byte halves), from the system's random
// source; wiped when the window goes.
class WindowKey {
 public:
  WindowKey();
  ~WindowKey();
  WindowKey(const WindowKey&) = delete;
  WindowKey& operator=(const WindowKey&) = delete;

  unsigned char* left() { return bytes_; }
  unsigned char* right() { return bytes_ + 8; }

 private:
  unsigned char bytes_[16];
};

#endif
