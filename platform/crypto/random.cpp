#include "platform/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace qm::crypto {

// Straight from the kernel's generator: a library generator costs every new thread its own
// set-up (tens of microseconds, more than a hundred cold), and the ids and nonces asked for
// here are a few bytes at a time.
void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  fill_random(out);
  return out;
}

}  // namespace qm::crypto
