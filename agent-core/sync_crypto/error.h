#pragma once
// The error of every sync key, stream, blob and format operation. Each kind has a fixed display
// text; callers tell a rejected key (Auth) from a damaged or foreign file (Corrupt) by the kind.
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace qm::sync_crypto {

enum class ErrorKind {
  Corrupt,
  Truncated,
  InvalidPassphrase,
  UnsupportedFormat,
  HashMismatch,
  BadChain,
  WrongPassphrase,
  Auth,
  Io,
};

struct SyncCryptoError {
  ErrorKind kind = ErrorKind::Corrupt;
  std::string text;          // Corrupt, InvalidPassphrase, BadChain
  std::uint16_t version = 0; // UnsupportedFormat
  std::string expected;      // HashMismatch
  std::string actual;        // HashMismatch
  std::error_code io;        // Io

  static SyncCryptoError make(ErrorKind k, std::string t) {
    SyncCryptoError e;
    e.kind = k;
    e.text = std::move(t);
    return e;
  }
  static SyncCryptoError corrupt(std::string t) { return make(ErrorKind::Corrupt, std::move(t)); }
  static SyncCryptoError truncated() { return make(ErrorKind::Truncated, {}); }
  static SyncCryptoError invalid_passphrase(std::string t) {
    return make(ErrorKind::InvalidPassphrase, std::move(t));
  }
  static SyncCryptoError unsupported_format(std::uint16_t v) {
    SyncCryptoError e = make(ErrorKind::UnsupportedFormat, {});
    e.version = v;
    return e;
  }
  static SyncCryptoError hash_mismatch(std::string exp, std::string act) {
    SyncCryptoError e = make(ErrorKind::HashMismatch, {});
    e.expected = std::move(exp);
    e.actual = std::move(act);
    return e;
  }
  static SyncCryptoError bad_chain(std::string t) { return make(ErrorKind::BadChain, std::move(t)); }
  static SyncCryptoError wrong_passphrase() { return make(ErrorKind::WrongPassphrase, {}); }
  static SyncCryptoError auth() { return make(ErrorKind::Auth, {}); }
  static SyncCryptoError io_error(std::error_code ec) {
    SyncCryptoError e = make(ErrorKind::Io, {});
    e.io = ec;
    return e;
  }

  // The display text ("artifact is corrupt or foreign: ...", "wrong passphrase", ...).
  std::string message() const;
  // The variant's name with its values, e.g. HashMismatch { expected: "..", actual: ".." }.
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, SyncCryptoError>;

}  // namespace qm::sync_crypto
