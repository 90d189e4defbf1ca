#pragma once
// Shared pieces of the conversation store: its error type, the log targets, and the
// (display order, created_at) ordering used for merged per-message lists.

#include <cstdint>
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
