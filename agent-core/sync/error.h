#pragma once
// Errors of the sync engine: a chain of context texts, outermost first, and the key or format
// error underneath when there is one (a rejected content key shows as its Auth kind).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/sync_crypto/error.h"

namespace qm::sync {

struct SyncError {
  std::vector<std::string> chain;  // outermost first; never empty
  std::optional<qm::sync_crypto::SyncCryptoError> crypto;

  static SyncError msg(std::string text) { return SyncError{{std::move(text)}, std::nullopt}; }
  static SyncError from(const qm::sync_crypto::SyncCryptoError& e) { return SyncError{{e.message()}, e}; }
  // Adds a context text in front of the chain.
  SyncError context(std::string text) && {
    chain.insert(chain.begin(), std::move(text));
    return std::move(*this);
  }
  // The plain form: the outermost text alone.
  const std::string& message() const { return chain.front(); }
  // The alternate form: each cause after a colon and a blank.
  std::string full() const {
    std::string out;
    for (const auto& c : chain) {
      if (!out.empty()) out += ": ";
      out += c;
    }
    return out;
  }
  bool is(qm::sync_crypto::ErrorKind k) const { return crypto && crypto->kind == k; }
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace qm::sync
