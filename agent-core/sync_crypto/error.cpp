/*
 * Turns a sync crypto error into text, either as a sentence for display or as a variant name with
 * its values. Both functions switch on kind and read just the fields that the matching factory
 * fills in. A new kind therefore needs a case in each.
 */
#include "agent-core/sync_crypto/error.h"

#include <fmt/format.h>

namespace qm::sync_crypto {

std::string SyncCryptoError::message() const {
  switch (kind) {
    case ErrorKind::Corrupt: return "artifact is corrupt or foreign: " + text;
    case ErrorKind::Truncated: return "unexpected end of data";
    case ErrorKind::InvalidPassphrase: return "invalid sync passphrase: " + text;
    case ErrorKind::UnsupportedFormat:
      return fmt::format("unsupported transport format version {}", version);
    case ErrorKind::HashMismatch:
      return fmt::format("content hash mismatch: expected {}, got {}", expected, actual);
    case ErrorKind::BadChain: return "malformed content-key chain: " + text;
    case ErrorKind::WrongPassphrase: return "wrong passphrase";
    case ErrorKind::Auth: return "decryption failed (wrong key or tampered data)";
    case ErrorKind::Io: return "io error: " + io.message();
  }
  // Reached only if kind holds a value outside the enumerators; the switch has no default, so
  // compilers can warn about a missing case.
  return "unknown sync crypto error";
}

std::string SyncCryptoError::debug() const {
  switch (kind) {
    // The {:?} format quotes and escapes the text, so a"b prints as "a\"b" and control characters
    // stay visible.
    case ErrorKind::Corrupt: return fmt::format("Corrupt({:?})", text);
    case ErrorKind::Truncated: return "Truncated";
    case ErrorKind::InvalidPassphrase: return fmt::format("InvalidPassphrase({:?})", text);
    case ErrorKind::UnsupportedFormat: return fmt::format("UnsupportedFormat({})", version);
    case ErrorKind::HashMismatch:
      return fmt::format("HashMismatch {{ expected: {:?}, actual: {:?} }}", expected, actual);
    case ErrorKind::BadChain: return fmt::format("BadChain({:?})", text);
    case ErrorKind::WrongPassphrase: return "WrongPassphrase";
    case ErrorKind::Auth: return "Auth";
    case ErrorKind::Io: return fmt::format("Io({:?})", io.message());
  }
  return "Unknown";
}

}  // namespace qm::sync_crypto
