/*
 * Answers permission cards and counts or clears remembered grants. The typed functions report
 * failure as the error half of std::expected, and the handlers in ipc pass that result through
 * or_fail, which throws it as a CommandError. The waiting cards live in the application state,
 * while the grants are reached through a file path looked up on each call.
 */
#include "src/commands/permissions/permissions.h"

#include "agent-core/judgment/permission/vocabulary.h"
#include "src/commands/common.h"
#include "src/llm/permission/grants_store.h"

namespace qm::commands::permissions {

namespace fs = std::filesystem;

ResolvePermissionRequest ResolvePermissionRequest::read_json(qm::json::Record& r) {
  ResolvePermissionRequest x;
  x.request_id = r.req<std::string>("requestId");
  x.decision = r.req<std::string>("decision");
  // A request without "remember" counts as not remembering.
  x.remember = r.opt<bool>("remember").value_or(false);
  return x;
}

std::expected<bool, std::string> resolve_permission(state::AppState& st, const ResolvePermissionRequest& req) {
  // The text is parsed before the state is looked at, so an unknown decision is an error even when
  // no card could be waiting.
  auto decision = permission::parse_card_decision(req.decision);
  if (!decision) return std::unexpected("Unknown permission decision: " + req.decision);
  if (!st.pending_permissions) return false;
  return st.pending_permissions->resolve(req.request_id, req.remember ? 1 : 0, static_cast<std::uint8_t>(*decision));
}

// No path means no grants, answered as 0 and not as an error. Exceptions from the store become the
// error text.
std::expected<std::uint64_t, std::string> count_permission_grants(const std::optional<fs::path>& path) {
  if (!path) return std::uint64_t{0};
  try {
    return permission::count_grants(*path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::uint64_t, std::string> clear_permission_grants(const std::optional<fs::path>& path) {
  if (!path) return std::uint64_t{0};
  try {
    return permission::clear_grants(*path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace ipc {

namespace {
// Bridges the two error styles: the value comes back as is, and an error text becomes the
// exception's message.
template <class T>
T or_fail(std::expected<T, std::string> value) {
  if (!value) throw commands::CommandError(value.error());
  return *value;
}
}  // namespace

ordered_json resolve_permission(commands::Call& call) {
  auto req = call.arg<ResolvePermissionRequest>("request");
  // The permissions:: prefix picks the typed function; the bare name would find this handler.
  return or_fail(permissions::resolve_permission(app_state(call), req));
}

ordered_json count_permission_grants(commands::Call& call) {
  (void)call;
  return or_fail(permissions::count_permission_grants(state::permission_grants_path()));
}

ordered_json clear_permission_grants(commands::Call& call) {
  (void)call;
  return or_fail(permissions::clear_permission_grants(state::permission_grants_path()));
}

}  // namespace ipc
}  // namespace qm::commands::permissions
