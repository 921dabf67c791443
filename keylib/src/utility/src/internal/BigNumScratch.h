#ifndef TUVK_BIGNUMSCRATCH_H
#define TUVK_BIGNUMSCRATCH_H

#include <cstdint>
#include <cstdlib>

#include "SecureWipe.h"

// Zero-filled heap words for one big-number operation. The words may hold key
// material (primes, exponents), so they are wiped before they are freed.
class BigNumScratch {
 public:
  explicit BigNumScratch(std::size_t words)
      : words_(words), p_(static_cast<uint32_t*>(std::calloc(words ? words : 1, sizeof(uint32_t)))) {}
  ~BigNumScratch() {
    if (p_) {
      secureWipe(p_, words_ * sizeof(uint32_t));
      std::free(p_);
    }
  }
  BigNumScratch(const BigNumScratch&) = delete;
  BigNumScratch& operator=(const BigNumScratch&) = delete;

  bool ok() const { return p_ != nullptr; }
  uint32_t* get() { return p_; }
  operator uint32_t*() { return p_; }

 private:
  std::size_t words_;
  uint32_t* p_;
};

#endif
