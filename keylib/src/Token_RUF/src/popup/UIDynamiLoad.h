#ifndef TUVK_UIDYNAMILOAD_H
#define TUVK_UIDYNAMILOAD_H

#include "Singleton.h"

// The hook for loading the pop-up's support at run time. The pop-up is a
// separate program reached over pipes, so there is nothing to load: every
// step succeeds.
class UIDynamiLoad : public Singleton<UIDynamiLoad> {
 public:
  bool load() { return true; }
  bool unload() { return true; }
  bool isValid() const { return true; }

 private:
  friend class Singleton<UIDynamiLoad>;
  UIDynamiLoad() = default;
};

#endif
