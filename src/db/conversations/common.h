#pragma once
// Shared pieces of the conversation store: the log targets and the (display order,
// created_at) ordering used for merged per-message lists. Refusals are StoreError, shared with
// the catalogue stores.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/db/sqlite/store_error.h"

namespace qm::db {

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
