/*
 * Filters events on their way to the page: the window bridge drops a name that fails the check,
 * then has error payloads masked in place.
 */
#include "platform/shell/shell.h"

#include "platform/secrets/registry.h"

namespace qm::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void mask_error_event(std::string_view name, std::string& payload_json) {
  if (!name.ends_with("-error") && !name.ends_with("-warning")) return;
  // An empty result leaves the payload as it was.
  if (auto masked = qm::log::redact_json_values(payload_json)) payload_json = std::move(*masked);
}

}  // namespace qm::shell
