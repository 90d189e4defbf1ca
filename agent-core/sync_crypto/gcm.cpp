/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL, keeping one prepared context per
 * direction. The constructor loads the key into both, so seal and open set only a new nonce for
 * each message. Both append to the caller's buffer, with the 16-byte tag stored right after the
 * ciphertext. Set-up and sealing failures throw, while open returns false. The contexts change
 * with each call, so one object must not be used by several threads at once.
 */
#include "agent-core/sync_crypto/gcm.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm::sync_crypto {

// Owns one OpenSSL context, so the contexts already made are freed if the Gcm constructor throws
// later.
struct Gcm::Ctx {
  EVP_CIPHER_CTX* ctx = nullptr;
  Ctx() : ctx(EVP_CIPHER_CTX_new()) {
    if (!ctx) throw std::bad_alloc();
  }
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

namespace gcm_detail {
constexpr int kTag = 16;
[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }
}  // namespace gcm_detail

using namespace gcm_detail;

Gcm::Gcm(qm::crypto::ByteView key32) : key_(key32.begin(), key32.end()) {
  // OpenSSL takes the key as a bare pointer and reads 32 bytes, so the length has to be checked
  // first.
  if (key_.size() != 32) fail("AES-256-GCM needs a 32-byte key");
  enc_ = std::make_unique<Ctx>();
  dec_ = std::make_unique<Ctx>();
  if (EVP_EncryptInit_ex(enc_->ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_EncryptInit_ex(enc_->ctx, nullptr, nullptr, key_.data(), nullptr) != 1)
    fail("AES-256-GCM set-up failed");
  if (EVP_DecryptInit_ex(dec_->ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex(dec_->ctx, nullptr, nullptr, key_.data(), nullptr) != 1)
    fail("AES-256-GCM set-up failed");
}

Gcm::~Gcm() { OPENSSL_cleanse(key_.data(), key_.size()); }

// The nonce must be 12 bytes and must not repeat under the same key, or GCM loses its protection.
// The plaintext must not be a view into out, which may reallocate.
void Gcm::seal(qm::crypto::ByteView nonce12, qm::crypto::ByteView plaintext,
               qm::crypto::ByteView aad, qm::crypto::Bytes& out) {
  EVP_CIPHER_CTX* c = enc_->ctx;
  int len = 0;
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce12.data()) != 1) fail("gcm nonce");
  if (!aad.empty() && EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    fail("gcm aad");
  const std::size_t base = out.size();
  // With 12 bytes already in out and a plaintext of 100, out grows to 128: ciphertext at 12 to
  // 111, tag at 112 to 127.
  out.resize(base + plaintext.size() + kTag);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(c, out.data() + base, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      fail("gcm seal");
    written = len;
  }
  if (EVP_EncryptFinal_ex(c, out.data() + base + written, &len) != 1) fail("gcm final");
  // The tag exists only after EncryptFinal, which itself writes no bytes in GCM.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + base + plaintext.size()) != 1)
    fail("gcm tag");
}

bool Gcm::open(qm::crypto::ByteView nonce12, qm::crypto::ByteView sealed, qm::crypto::ByteView aad,
               qm::crypto::Bytes& out) {
  // Exactly 16 bytes is valid input: a tag over an empty plaintext.
  if (sealed.size() < static_cast<std::size_t>(kTag)) return false;
  EVP_CIPHER_CTX* c = dec_->ctx;
  const std::size_t n = sealed.size() - kTag;
  int len = 0;
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce12.data()) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  const std::size_t base = out.size();
  out.resize(base + n);
  if (n > 0 && EVP_DecryptUpdate(c, out.data() + base, &len, sealed.data(), static_cast<int>(n)) != 1) {
    out.resize(base);
    return false;
  }
  std::uint8_t tag[kTag];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(c, out.data() + base + n, &len) != 1) {
    // DecryptUpdate has already written plaintext before the tag is verified. On a mismatch it is
    // wiped and out returns to its old length, so the caller never sees unauthenticated data.
    OPENSSL_cleanse(out.data() + base, n);
    out.resize(base);
    return false;
  }
  return true;
}

}  // namespace qm::sync_crypto
