#pragma once
// AES-256-GCM with one key for many messages: the cipher context is set up once and only the
// nonce changes per message, which keeps the per-chunk cost of a stream to the cipher work.
#include <cstdint>
#include <memory>

#include "platform/crypto/bytes.h"

namespace qm::sync_crypto {

class Gcm {
 public:
  explicit Gcm(qm::crypto::ByteView key32);
  ~Gcm();
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
  // Appends ciphertext and tag to `out`.
  void seal(qm::crypto::ByteView nonce12, qm::crypto::ByteView plaintext,
            qm::crypto::ByteView aad, qm::crypto::Bytes& out);
  // Appends the plaintext to `out`; false (and `out` as it was) when the tag does not verify.
  bool open(qm::crypto::ByteView nonce12, qm::crypto::ByteView sealed, qm::crypto::ByteView aad,
            qm::crypto::Bytes& out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> enc_;
  std::unique_ptr<Ctx> dec_;
  qm::crypto::Bytes key_;
};

}  // namespace qm::sync_crypto
