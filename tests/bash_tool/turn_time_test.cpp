// Placing a turn folder in time by its journal's first entry.

#include <fstream>

#include "agent-core/tools/files/journal.h"
#include "tests/bash_tool/fixture.h"

namespace qm::file_tools {
namespace {

using bash_tool::testing::TempDir;

// Each case writes a journal byte for byte and checks which entry dates the turn. Lines that do
// not parse are passed over, as are entries whose at_ms is negative or a fraction, and the first
// entry that reads wins even if a later one is smaller: 5000 then 3000 gives 5000.
TEST(TurnTime, FirstEntryThatReadsGivesTheTime) {
  struct Case {
    const char* name;
    std::optional<std::string> journal;  // none: no index.jsonl
    std::optional<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"no journal", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only junk", "\n{not json}\n{\"path\":\"a\",\"existed\":true,\"at_ms\":-5}\n", std::nullopt},
      {"malformed first line", "garbage\n{\"path\":\"a\",\"existed\":true,\"at_ms\":7000}\n", 7000},
      {"first, not smallest", "{\"path\":\"a\",\"existed\":false,\"at_ms\":5000}\r\n{\"path\":\"b\",\"existed\":true,\"at_ms\":3000}\n", 5000},
      {"zero counts", "{\"path\":\"a\",\"existed\":true,\"backup\":\"x\",\"at_ms\":0}", 0},
      {"fraction refused", "{\"path\":\"a\",\"existed\":true,\"at_ms\":1.5}\n", std::nullopt},
      {"invalid UTF-8", "{\"path\":\"\xff\",\"existed\":true,\"at_ms\":9}\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto turn = dir.path() / "turn-1";
    std::filesystem::create_directory(turn);
    // Binary mode keeps the \r\n and the raw \xff byte as given. Without a journal no file is
    // created, a different input from the empty file.
    if (c.journal) std::ofstream(turn / "index.jsonl", std::ios::binary) << *c.journal;
    EXPECT_EQ(turn_start_time(turn), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm::file_tools
