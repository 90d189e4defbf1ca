#include "platform/crypto/random.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace qm::crypto {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
      throw std::runtime_error("secure random source failed");
    done += chunk;
  }
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  fill_random(out);
  return out;
}

}  // namespace qm::crypto
