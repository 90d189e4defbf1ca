#include "platform/shell/token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qm::shell {

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("secure random source failed");
  unsigned char b64[48];
  int n = EVP_EncodeBlock(b64, bytes, sizeof bytes);
  std::string out;
  for (int i = 0; i < n; ++i) {
    char c = static_cast<char>(b64[i]);
    if (c == '=') break;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

}  // namespace qm::shell
