#pragma once
// Shared pieces of the conversation store: its error type, ids and clock readings, the log
// targets, and the (display order, created_at) ordering used for merged per-message lists.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm::db {

// A refusal with the store's own text ("Message not found: ...", "Conversation not found").
// Database failures travel as DbError with the SQL layer's own text; both show it by what().
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kMessagesLogTarget = "quillmere_desktop_lib::db::messages";
inline constexpr std::string_view kSettingsLogTarget =
    "quillmere_desktop_lib::db::conversation_settings";

std::string new_store_id();   // UUID version 7, hyphenated lower case
std::string store_now();      // current UTC time, RFC 3339

// Reads a UUID in any of its text forms: 32 hex digits, hyphenated 8-4-4-4-12, that form in
// braces, or behind "urn:uuid:"; hex digits of either case. On failure `why` gets the reason.
std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text, std::string* why);

// Sort key of merged lists: display order as signed 32-bit, then created_at byte by byte.
struct OrderKey {
  std::int32_t display_order = 0;
  std::string created_at;
  bool operator<(const OrderKey& o) const {
    if (display_order != o.display_order) return display_order < o.display_order;
    return created_at < o.created_at;  // std::string compares bytes, shorter prefix first
  }
};

}  // namespace qm::db
