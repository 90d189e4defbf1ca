// The permission commands through the real program's headless bridge.
#include <gtest/gtest.h>

#include "tests/library_commands/bridge.h"

namespace qm::permission_test {
namespace {

using library_test::Bridge;
using library_test::json;

TEST(PermissionCommandsBridge, AnswersWithoutCardsOrGrants) {
  Bridge b;
  json unknown = b.ok("resolve_permission", {{"request", {{"requestId", "nope"}, {"decision", "deny"}}}});
  EXPECT_EQ(unknown, false);
  EXPECT_EQ(b.error("resolve_permission", {{"request", {{"requestId", "nope"}, {"decision", "Allow-Once"}}}}),
            "Unknown permission decision: Allow-Once");
  EXPECT_NE(b.error("resolve_permission", {{"request", {{"decision", "deny"}}}}).find("requestId"), std::string::npos);

  EXPECT_EQ(b.ok("count_permission_grants"), 0);
  EXPECT_EQ(b.ok("clear_permission_grants"), 0);
  EXPECT_FALSE(std::filesystem::exists(b.app_data() / "permission_grants.db"));

}

}  // namespace
}  // namespace qm::permission_test
