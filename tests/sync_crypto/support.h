#pragma once
// Shared pieces of the sync key and format tests: small Argon2 costs, error matchers, bytes.
#include <gtest/gtest.h>

#include <string>

#include "agent-core/sync_crypto/formats.h"
#include "agent-core/sync_crypto/keys.h"
#include "agent-core/sync_crypto/stream.h"

namespace qm::sync_crypto::testing {

// Cheap enough for many slots per test; the defaults are checked on their own.
inline constexpr KdfCosts kTestCosts{64, 1, 1};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Key32 key_of(std::uint8_t fill) {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

inline Bytes pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<std::uint8_t>(x);
  }
  return b;
}

template <class T>
::testing::AssertionResult fails_with(const Result<T>& r, ErrorKind kind, std::string_view text_part = {}) {
  if (r) return ::testing::AssertionFailure() << "succeeded";
  if (r.error().kind != kind) return ::testing::AssertionFailure() << "failed with " << r.error().debug();
  if (!text_part.empty() && r.error().message().find(text_part) == std::string::npos)
    return ::testing::AssertionFailure() << "message was: " << r.error().message();
  return ::testing::AssertionSuccess();
}

}  // namespace qm::sync_crypto::testing
