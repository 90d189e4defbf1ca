#pragma once
// AES-256-GCM sealing with the layout nonce (12 bytes) || ciphertext || tag (16 bytes).
// Opening fails on a wrong key and on any changed, added or removed byte.

#include <cstddef>
#include <expected>
#include <string>

#include "platform/crypto/bytes.h"

namespace qm::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Seals under a fresh random nonce. Errors: "invalid key length", or the cipher's failure.
std::expected<Bytes, std::string> aes256gcm_seal(ByteView key, ByteView plaintext,
                                                 ByteView aad = {});
// Seals under a given nonce. Only for known-answer checks: a nonce must never be reused.
std::expected<Bytes, std::string> aes256gcm_seal_with_nonce(ByteView key, ByteView nonce,
                                                            ByteView plaintext, ByteView aad = {});
// Opens nonce || ciphertext || tag. Errors: "invalid key length", "data too short" (fewer than
// 28 bytes), "authentication failed" (wrong key, tampered or truncated data).
std::expected<Bytes, std::string> aes256gcm_open(ByteView key, ByteView sealed, ByteView aad = {});

}  // namespace qm::crypto
