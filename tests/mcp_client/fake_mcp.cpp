/*
 * Reads back the record file the fake server writes, one JSON value per line, and builds scripted
 * tool pages. Nothing is cached: each query parses the whole file again, so waiting for a message
 * means polling a growing file until enough matches are in it.
 */
#include "tests/mcp_client/fake_mcp.h"

#include <fstream>

#include "tests/support/wait.h"

namespace qm::test {

std::vector<Json> FakeMcp::received() const {
  std::vector<Json> out;
  std::ifstream in(record_path());
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    // A line that does not parse, such as one read while half written, is skipped; a later call
    // reads it again.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<Json> FakeMcp::received(const std::string& method) const {
  std::vector<Json> out;
  for (auto& m : received()) {
    // An HTTP entry without a body becomes null here and fails the is_object check.
    const Json& msg = m.contains("http") ? m.value("body", Json()) : m;
    if (msg.is_object() && msg.value("method", "") == method) out.push_back(msg);
  }
  return out;
}

bool FakeMcp::wait_for(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([&] { return received(method).size() >= count; }, limit);
}

Json tools_page(std::size_t first, std::size_t count, std::optional<std::string> next) {
  Json tools = Json::array();
  for (std::size_t i = 0; i < count; ++i)
    tools.push_back({{"name", "t" + std::to_string(first + i)}, {"inputSchema", {{"type", "object"}}}});
  Json r = {{"tools", tools}};
  if (next) r["nextCursor"] = *next;
  return answer(r);
}

}  // namespace qm::test
