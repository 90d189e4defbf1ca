#include "agent-core/tools/read/read_args.h"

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
  try {
    return qm::json::read_text<ReadArgs>(args.dump());
  } catch (const std::exception& first) {
    if (args.is_null()) {
      try {
        return qm::json::read_text<ReadArgs>("{}");
      } catch (const std::exception&) {
      }
    }
    return std::unexpected(std::string("failed to parse tool arguments: ") + first.what());
  }
}

}  // namespace qm::agent::read
