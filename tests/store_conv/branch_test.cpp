// Listing the shown branch: order, paging with limit and cursor, deep and broken chains.

#include <algorithm>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

class BranchTest : public StoreTest {
 protected:
  // root b1 <- b2 <- b3 <- b4 <- b5 (leaf), plus a sibling s2 of b2 with its own child s3.
  std::string build_five() {
    const std::string c = conversation();
    std::optional<std::string> parent;
    for (int i = 1; i <= 5; ++i) {
      std::string id = "b" + std::to_string(i);
      raw_message(id, c, parent, fmt::format("2026-01-01T00:00:0{}+00:00", i), id);
      parent = id;
    }
    raw_message("s2", c, std::string("b1"), "2026-01-01T00:00:06+00:00");
    raw_message("s3", c, std::string("s2"), "2026-01-01T00:00:07+00:00");
    db().execute("UPDATE conversations SET active_message_id = 'b5' WHERE id = ?", c);
    return c;
  }

  static std::string ids(const std::vector<Message>& ms) {
    std::string out;
    for (const auto& m : ms) out += (out.empty() ? "" : ",") + m.id;
    return out;
  }

  // The listing's answer text as the records' JSON tree dumps it.
  static std::string dumped(const std::vector<Message>& ms) {
    OrderedJson out = OrderedJson::array();
    for (const auto& m : ms) out.push_back(m.to_json());
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  }
};

TEST_F(BranchTest, LimitAndCursorTable) {
  const std::string c = build_five();
  struct Case {
    std::optional<std::int64_t> limit;
    std::optional<BranchCursor> before;
    const char* expected;
  };
  const BranchCursor at_b3{"2026-01-01T00:00:03+00:00", "b3"};
  const Case cases[] = {
      {std::nullopt, std::nullopt, "b1,b2,b3,b4,b5"},
      {2, std::nullopt, "b4,b5"},
      {0, std::nullopt, ""},
      {-3, std::nullopt, ""},
      {50, std::nullopt, "b1,b2,b3,b4,b5"},
      {10, at_b3, "b1,b2"},
      {1, at_b3, "b2"},
      // Same time as b3 but a smaller id: b3 itself is not older than the cursor.
      {10, BranchCursor{"2026-01-01T00:00:03+00:00", "b2z"}, "b1,b2"},
      {10, BranchCursor{"2026-01-01T00:00:03+00:00", "b3a"}, "b1,b2,b3"},
      // A shorter time text that is a prefix sorts first.
      {10, BranchCursor{"2026-01-01T00:00:03", ""}, "b1,b2"},
      {10, BranchCursor{"2025", "x"}, ""},
  };
  for (const auto& t : cases) {
    const auto listed = load_branch_messages(db(), c, t.limit, t.before);
    EXPECT_EQ(ids(listed), t.expected) << (t.limit ? *t.limit : -999) << " " << (t.before ? t.before->id : "-");
    EXPECT_EQ(load_branch_messages_json(db(), c, t.limit, t.before), dumped(listed)) << t.expected;
  }
  EXPECT_EQ(load_branch_messages_json(db(), "no such conversation", std::nullopt, std::nullopt), "[]");
  EXPECT_THROW(load_branch_messages_json(db(), c, std::nullopt, at_b3), StoreError);
  try {
    load_branch_messages(db(), c, std::nullopt, at_b3);
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "list_messages_by_conversation: `before` requires `limit`");
  }
}

// The answer text written from the rows is the records' JSON for every kind of value a message
// holds; a text that is not UTF-8 is left to the records' way, which refuses it when dumped.
TEST_F(BranchTest, AnswerTextIsTheRecordsJson) {
  const std::string c = conversation();
  const std::string odd = std::string("quote \" backslash \\ \b\f\n\r\t nul ") + '\0' + " \x1f \x7f é 北京 😀";
  raw_message("o1", c, std::nullopt, "2026-01-01T00:00:01+00:00", odd);
  raw_message("o2", c, std::string("o1"), "2026-01-01T00:00:02+00:00", "");
  db().execute("UPDATE messages SET sender_id = 'agent \"7\"', tokens = -12 WHERE id = 'o2'");
  raw_message("o3", c, std::string("o2"), "2026-01-01T00:00:03+00:00", "last");
  db().execute("UPDATE messages SET tokens = 9223372036854775807 WHERE id = 'o3'");
  db().execute("UPDATE messages SET conversation_id = NULL WHERE id = 'o1'");
  db().execute("UPDATE conversations SET active_message_id = 'o3' WHERE id = ?", c);
  const auto listed = load_branch_messages(db(), c, std::nullopt, std::nullopt);
  ASSERT_EQ(ids(listed), "o1,o2,o3");
  ASSERT_EQ(listed[0].content, odd);
  EXPECT_EQ(load_branch_messages_json(db(), c, std::nullopt, std::nullopt), dumped(listed));
  EXPECT_EQ(load_branch_messages_json(db(), c, 2, std::nullopt),
            dumped(load_branch_messages(db(), c, 2, std::nullopt)));

  db().execute("UPDATE messages SET content = CAST(X'61FF62' AS TEXT) WHERE id = 'o2'");
  EXPECT_EQ(load_branch_messages_json(db(), c, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_THROW(dumped(load_branch_messages(db(), c, std::nullopt, std::nullopt)), nlohmann::json::type_error);
}

TEST_F(BranchTest, ShownBranchFollowsTheLeafAndStopsAtADeletedMessage) {
  const std::string c = build_five();
  db().execute("UPDATE conversations SET active_message_id = 's3' WHERE id = ?", c);
  EXPECT_EQ(ids(load_branch_messages(db(), c, std::nullopt, std::nullopt)), "b1,s2,s3");

  db().execute("UPDATE conversations SET active_message_id = 'b5' WHERE id = ?", c);
  soft_delete("messages", "b3");
  EXPECT_EQ(ids(load_branch_messages(db(), c, std::nullopt, std::nullopt)), "b4,b5");

  // Only deleted messages, or no such conversation: empty.
  for (const char* id : {"b1", "b2", "b4", "b5", "s2", "s3"}) soft_delete("messages", id);
  EXPECT_TRUE(load_branch_messages(db(), c, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(load_branch_messages(db(), "nope", 5, std::nullopt).empty());
}

TEST_F(BranchTest, BrokenLeafIsRepairedBeforeListing) {
  const std::string c = build_five();
  soft_delete("messages", "b5");  // the stored leaf is gone: the newest live message is s3
  EXPECT_EQ(ids(load_branch_messages(db(), c, std::nullopt, std::nullopt)), "b1,s2,s3");
  EXPECT_EQ(active_of(c), "s3");
}

// A page is the slice of the whole branch that the rule names: of the messages before the
// cursor, the newest `limit`, root first. The branch here has times out of step with its order
// (a cursor is a time, not a place in the chain), equal times, a sibling branch and messages
// beyond a deleted one, so a page that stops early must still answer that slice.
TEST_F(BranchTest, EveryPageIsTheSliceOfTheWholeBranch) {
  const std::string c = conversation();
  const char* times[] = {"05", "01", "09", "03", "03", "07", "02", "08", "06", "04", "03", "10"};
  raw_message("x0", c, std::nullopt, "2026-01-01T00:00:00+00:00");  // beyond the deleted one
  raw_message("x1", c, std::string("x0"), "2026-01-01T00:00:00+00:00");
  soft_delete("messages", "x1");
  std::optional<std::string> parent = "x1";
  for (int i = 0; i < 12; ++i) {
    std::string id = fmt::format("n{:02}", 12 - i);  // ids run against the chain as well
    raw_message(id, c, parent, fmt::format("2026-01-01T00:00:{}+00:00", times[i]));
    parent = id;
  }
  raw_message("side", c, std::string("n10"), "2026-01-01T00:00:11+00:00");
  db().execute("UPDATE conversations SET active_message_id = 'n01' WHERE id = ?", c);

  const std::vector<Message> whole = load_branch_messages(db(), c, std::nullopt, std::nullopt);
  ASSERT_EQ(whole.size(), 12u);
  EXPECT_EQ(whole.front().id, "n12");
  EXPECT_EQ(whole.back().id, "n01");

  std::vector<std::optional<BranchCursor>> cursors = {std::nullopt,
                                                      BranchCursor{"2026-01-01T00:00:03+00:00", "n05"},
                                                      BranchCursor{"2026-01-01T00:00:00+00:00", "a"},
                                                      BranchCursor{"2026-01-01T00:00:99+00:00", "z"}};
  for (const auto& m : whole) cursors.push_back(BranchCursor{m.created_at, m.id});
  for (const auto& cursor : cursors) {
    std::vector<Message> before;
    for (const auto& m : whole) {
      if (!cursor || std::pair(m.created_at, m.id) < std::pair(cursor->created_at, cursor->id)) before.push_back(m);
    }
    for (std::int64_t limit : {-1, 0, 1, 2, 3, 5, 12, 13, 100}) {
      SCOPED_TRACE(fmt::format("limit {} cursor {}", limit, cursor ? cursor->id + "@" + cursor->created_at : "none"));
      const std::size_t n = limit > 0 ? std::min(before.size(), static_cast<std::size_t>(limit)) : 0;
      const std::vector<Message> slice(before.end() - static_cast<std::ptrdiff_t>(n), before.end());
      EXPECT_EQ(load_branch_messages(db(), c, limit, cursor), slice);
    }
  }
}

TEST_F(BranchTest, DeepChainAndCycleAreWalkedWithoutRecursion) {
  const std::string c = conversation();
  {
    auto conn = pool().acquire();
    Transaction tx(*conn);
    std::optional<std::string> parent;
    for (int i = 0; i < 10000; ++i) {
      std::string id = fmt::format("d{:05}", i);
      conn->execute(
          "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at) "
          "VALUES (?, ?, ?, 'user', 'x', ?)",
          id, c, parent, fmt::format("2026-01-01T00:00:00.{:06}+00:00", i));
      parent = id;
    }
    tx.commit();
  }
  auto all = load_branch_messages(db(), c, std::nullopt, std::nullopt);
  ASSERT_EQ(all.size(), 10000u);
  EXPECT_EQ(all.front().id, "d00000");
  EXPECT_EQ(all.back().id, "d09999");
  EXPECT_EQ(all.back().parent_id, "d09998");
  auto page = load_branch_messages(db(), c, 3, BranchCursor{all[5000].created_at, all[5000].id});
  EXPECT_EQ(ids(page), "d04997,d04998,d04999");

  // Two messages naming each other: the walk is bounded by its depth limit.
  const std::string loop = conversation();
  raw_message("p", loop, std::string("q"), "2026-01-01T00:00:01+00:00");
  raw_message("q", loop, std::string("p"), "2026-01-01T00:00:02+00:00");
  auto cyc = load_branch_messages(db(), loop, std::nullopt, std::nullopt);
  EXPECT_EQ(cyc.size(), 100001u);
}

}  // namespace
}  // namespace qm::db::testing
