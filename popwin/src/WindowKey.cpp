#include "WindowKey.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "SecureWipe.h"

WindowKey::WindowKey() {
  std::size_t got = 0;
  while (got < sizeof bytes_) {
    const ssize_t n = getrandom(bytes_ + got, sizeof bytes_ - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // Without a random key the typed PIN would sit under a known one.
      std::abort();
    }
  }
}

WindowKey::~WindowKey() { secureWipe(bytes_, sizeof bytes_); }
