#pragma once
// The read tool's arguments and their reading from the model's JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/agent/tool.h"

namespace qm::json {
class Record;
}

namespace qm::agent::read {

struct ReadArgs {
  static constexpr std::string_view json_name = "ReadArgs";
  static ReadArgs read_json(qm::json::Record& r);

  std::string path;
  std::optional<std::int64_t> offset;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> pages;
  std::optional<std::string> question;
  std::optional<std::string> sheet;
  std::optional<std::string> range;
  std::optional<bool> formulas;
  std::optional<std::string> time;
};

// The record, or "failed to parse tool arguments: " and the JSON reader's message. A JSON null
// reads as an empty object (which then lacks `path`, reported as the null's own type error).
std::expected<ReadArgs, std::string> parse_read_args(const Json& args);

}  // namespace qm::agent::read
