#pragma once
// The refusal of a store: a request that the catalogue or the conversation store turns down
// with its own text ("Provider not found", "Invalid message id: ..."). The kind tells callers
// what went wrong without reading the text, which belongs to the interface. Failures of the
// database itself travel as DbError with the SQL layer's message; both show their text through
// what().

#include <stdexcept>
#include <string>

namespace qm::db {

class StoreError : public std::runtime_error {
 public:
  enum class Kind {
    // No live row under the id the caller named ("Provider not found", "Message not found: {id}").
    NotFound,
    // The request itself cannot be taken: an id that is no UUID of the required form, arguments
    // that only go together, a message named under a conversation it does not belong to.
    InvalidInput,
    // The row exists, but its state forbids the change: a system preset, the default preset, a
    // preset that assistants still use, a conversation that is generating.
    Conflict,
    // A secret could not be sealed under the master key; nothing was written.
    Encryption,
    // The store's own rows disagree with what it just did: a row it wrote cannot be read back,
    // a parent chain that breaks off or loops.
    Inconsistent,
  };

  StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  static StoreError not_found(const std::string& m) { return {Kind::NotFound, m}; }
  static StoreError invalid_input(const std::string& m) { return {Kind::InvalidInput, m}; }
  static StoreError conflict(const std::string& m) { return {Kind::Conflict, m}; }
  static StoreError encryption(const std::string& m) { return {Kind::Encryption, m}; }
  static StoreError inconsistent(const std::string& m) { return {Kind::Inconsistent, m}; }

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace qm::db
