#pragma once
// One recorded-style exchange per dialect: the request every dialect is given, the exact
// request it must send, and a stream as the provider's documentation shows it (reasoning,
// text, two tool calls whose arguments arrive in fragments, usage, stop reason).

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/dialect_model.h"

namespace qm::providers::testing {

struct DialectCase {
  std::string name;
  // Builds the model against the fake provider's base URL.
  std::function<ModelHandle(const std::string& base_url)> make;
  // The same dialect without wrappers, for reading recorded bodies without a server.
  std::function<std::shared_ptr<const DialectModel>()> dialect;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> absent_headers;
  nlohmann::json body;
  std::string content_type = "text/event-stream";
  std::vector<std::string> frames;  // the wire, frame by frame
  std::string malformed_frame;      // a frame that cannot be decoded
  std::string answer;               // a whole (non-streamed) answer as the provider sends it
  // What the caller must see.
  std::string text = "Checking now.";
  std::string reasoning = "Need both cities.";
  std::vector<std::tuple<std::string, std::string, nlohmann::json>> calls;  // id, name, arguments
  Usage usage;
  std::string stop_reason;
  // An error answer as the provider sends it.
  int error_status = 429;
  std::string error_body;
  std::string error_message;  // the provider's own words in that body
};

CompletionRequest common_request();
std::vector<DialectCase> dialect_cases();

}  // namespace qm::providers::testing
