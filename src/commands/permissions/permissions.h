#pragma once
// Permission commands: answering permission cards, counting and clearing the grants remembered
// on this device.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::permissions {

struct ResolvePermissionRequest {
  static constexpr std::string_view json_name = "ResolvePermissionRequest";
  static ResolvePermissionRequest read_json(qm::json::Record& r);
  std::string request_id;
  std::string decision;
  bool remember = false;
};

// True when a card was waiting for the id and took the answer; false otherwise. An unknown
// decision text fails with "Unknown permission decision: {text}" and sends nothing.
std::expected<bool, std::string> resolve_permission(state::AppState& st, const ResolvePermissionRequest& req);
std::expected<std::uint64_t, std::string> count_permission_grants(const std::optional<std::filesystem::path>& path);
std::expected<std::uint64_t, std::string> clear_permission_grants(const std::optional<std::filesystem::path>& path);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler resolve_permission, count_permission_grants, clear_permission_grants;
}  // namespace ipc

}  // namespace qm::commands::permissions
