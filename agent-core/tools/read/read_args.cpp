/*
 * Turns the model's JSON into a ReadArgs: parse_read_args runs the shared tool-argument parser for
 * this type and, on failure, passes on the message alone as a plain string.
 */
#include "agent-core/tools/read/read_args.h"

#include "agent-core/tools/files/frame.h"
#include "platform/json/strict.h"

namespace qm::agent::read {

// Declaration order is also the order of the array form.
ReadArgs ReadArgs::read_json(qm::json::Record& r) {
  ReadArgs a;
  a.path = r.req<std::string>("path");
  a.offset = r.opt<std::int64_t>("offset");
  a.limit = r.opt<std::uint64_t>("limit");
  a.pages = r.opt<std::string>("pages");
  a.question = r.opt<std::string>("question");
  a.sheet = r.opt<std::string>("sheet");
  a.range = r.opt<std::string>("range");
  a.formulas = r.opt<bool>("formulas");
  a.time = r.opt<std::string>("time");
  return a;
}

std::expected<ReadArgs, std::string> parse_read_args(const Json& args) {
  auto parsed = file_tools::parse_tool_args<ReadArgs>(args);
  if (!parsed) return std::unexpected(parsed.error().message);
  // Moving out of the parser's expected hands its strings over without copying them.
  return std::move(*parsed);
}

}  // namespace qm::agent::read
