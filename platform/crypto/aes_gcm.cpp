/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. Sealing draws a nonce
 * and builds one buffer of nonce, ciphertext and tag; opening takes the nonce and tag back from
 * the two ends of that buffer. The additional data is authenticated but not stored, so the opener
 * must supply the same bytes again. Failures come back as short texts.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/crypto/random.h"

namespace qm::crypto {
namespace {

// Lets unique_ptr free the context on every return path, early errors included.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes lengths as int, so larger sizes must be refused before the casts below could change
// them.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::expected<Bytes, std::string> aes256gcm_seal_with_nonce(ByteView key, ByteView nonce,
                                                            ByteView plaintext, ByteView aad) {
  if (key.size() != kAesKeySize) return std::unexpected(std::string("invalid key length"));
  if (nonce.size() != kGcmNonceSize) return std::unexpected(std::string("invalid nonce length"));
  if (!fits_int(plaintext.size()) || !fits_int(aad.size()))
    return std::unexpected(std::string("data too large"));
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(std::string("cipher context unavailable"));

  // GCM ciphertext is as long as its plaintext: 5 bytes give 33, with ciphertext at offset 12 and
  // the tag at 17.
  Bytes out(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  // The order is fixed: key and nonce, additional data (null output), plaintext, final, and only
  // then the tag, which does not exist earlier. The first failure skips the rest.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kGcmNonceSize, &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kGcmNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          out.data() + kGcmNonceSize + plaintext.size()) != 1) {
    return std::unexpected(std::string("encryption failed"));
  }
  return out;
}

std::expected<Bytes, std::string> aes256gcm_seal(ByteView key, ByteView plaintext, ByteView aad) {
  std::uint8_t nonce[kGcmNonceSize];
  fill_random(nonce);
  return aes256gcm_seal_with_nonce(key, nonce, plaintext, aad);
}

std::expected<Bytes, std::string> aes256gcm_open(ByteView key, ByteView sealed, ByteView aad) {
  if (key.size() != kAesKeySize) return std::unexpected(std::string("invalid key length"));
  // Also keeps the subtraction for n from wrapping. Exactly 28 bytes is valid and holds an empty
  // plaintext.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) return std::unexpected(std::string("data too short"));
  if (!fits_int(sealed.size()) || !fits_int(aad.size()))
    return std::unexpected(std::string("data too large"));
  std::size_t n = sealed.size() - kGcmNonceSize - kGcmTagSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(std::string("cipher context unavailable"));

  Bytes out(n);
  // The tag is passed through a copy: the control call takes a non-const pointer.
  std::uint8_t tag[kGcmTagSize];
  std::copy(sealed.end() - kGcmTagSize, sealed.end(), tag);
  int len = 0;
  // The nonce is read from the front of sealed. The expected tag must be set before the final
  // call, which compares it.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data() + kGcmNonceSize,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return std::unexpected(std::string("decryption failed"));
  }
  // Until this call succeeds, out holds unverified plaintext.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    // Never hand out plaintext whose tag did not match.
    std::fill(out.begin(), out.end(), 0);
    return std::unexpected(std::string("authentication failed"));
  }
  return out;
}

}  // namespace qm::crypto
