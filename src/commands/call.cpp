/*
 * Finds a handler's arguments in the request body, which is parsed once, on the first lookup, and
 * kept for later ones.
 */
#include "src/commands/call.h"

#include "platform/json/capped.h"

namespace qm::commands {

Call::Call(AppHandle& app, qm::ipc::Request request) : app_(app), request_(std::move(request)) {}

std::string Call::invalid_args(std::string_view key, std::string_view cause) const {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(request_.command).append("`: ").append(cause);
  return s;
}

const nlohmann::json& Call::value_for(std::string_view key, bool optional) {
  // Static because a reference to it is returned and must outlive this call.
  static const nlohmann::json kNull;
  // A bytes payload is refused even for an optional key.
  if (request_.raw) {
    throw CommandError(invalid_args(key, "command " + request_.command + " expected a value for key " +
                                             std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (!parsed_) {
    // Set before parsing, so a body that isn't JSON is not parsed again for each key. It leaves
    // `payload_` empty, and lookups then behave as if the key were missing.
    parsed_ = true;
    if (!request_.body.empty()) {
      // Duplicate keys in the payload object: the last one wins, as for any JSON value.
      payload_ = qm::json::parse_capped(request_.body, nullptr, /*allow_exceptions=*/false);
      if (payload_->is_discarded()) payload_.reset();
    }
  }
  const nlohmann::json* found = nullptr;
  if (payload_ && payload_->is_object()) {
    auto it = payload_->find(std::string(key));
    if (it != payload_->end()) found = &*it;
  }
  if (!found) {
    if (optional) return kNull;
    throw CommandError(invalid_args(key, "command " + request_.command + " missing required key " +
                                             std::string(key)));
  }
  return *found;
}

}  // namespace qm::commands
