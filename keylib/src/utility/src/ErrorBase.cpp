/*
 * Keeps an error code; assigning one goes through the virtual setError, so a derived class's
 * override runs too.
 */
#include "ErrorBase.h"

#include <cstring>

ErrorBase::ErrorBase() : code_(0), detail_(0) { std::memset(text_, 0, sizeof text_); }

ErrorBase::~ErrorBase() = default;

void ErrorBase::setError(long code) {
  code_ = code;
  detail_ = 0;
  std::memset(text_, 0, sizeof text_);
}

void ErrorBase::setError(long, const char*, long) {}

ErrorBase& ErrorBase::operator=(long code) {
  setError(code);
  return *this;
}
