// The decision log: its own SQLite file, listing order, pruning, overrides, deletion, the
// review streaks, and no secrets on disk.

#include <gtest/gtest.h>

#include "agent-core/judgment/review/review_streaks.h"
#include "src/llm/auto_review/decision_log.h"
#include "tests/support/temp_folder.h"

namespace qm::auto_review {
namespace {

DecisionRecord row(const std::string& id, std::int64_t created_at, const std::string& conversation = "c1",
                   const std::string& outcome = "deny") {
  DecisionRecord r;
  r.id = id;
  r.created_at = created_at;
  r.conversation_id = conversation;
  r.tool = "bash";
  r.action = R"({"tool":"bash"})";
  r.source = "unsandboxed_bash";
  r.risk_level = "high";
  r.user_authorization = "unknown";
  r.outcome = outcome;
  r.outcome_source = "judgment";
  r.rationale = "because";
  r.duration_ms = 12;
  r.model = "p/m";
  r.ruleset_version = "auto-review-2026-11-06.1";
  return r;
}

class DecisionLog : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "sub" / "auto_review_decisions.db"; }
  qm::test::TempFolder dir_;
};

TEST_F(DecisionLog, AFreshSystemListsNothingAndCreatesNothing) {
  EXPECT_TRUE(list_decisions(path(), "c1").empty());
  EXPECT_EQ(delete_conversation_decisions(path(), "c1"), 0);
  EXPECT_FALSE(mark_decision_overridden(path(), "x"));
  EXPECT_FALSE(std::filesystem::exists(path()));
  std::filesystem::create_directories(path().parent_path());
  db::Connection::open(path().string());  // a file without the table
  EXPECT_TRUE(list_decisions(path(), "c1").empty());
}

TEST_F(DecisionLog, RowsComeBackWholeInTimeThenIdOrder) {
  auto b = row("b", 10);
  b.tool_call_id = "call-1";
  b.jail_delta = "network access";
  append_decision(path(), b);
  append_decision(path(), row("a", 10));
  append_decision(path(), row("z", 5));
  append_decision(path(), row("other", 1, "c2"));
  auto rows = list_decisions(path(), "c1");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "z");
  EXPECT_EQ(rows[1].id, "a");
  EXPECT_EQ(rows[2], b);
  EXPECT_THROW(append_decision(path(), row("a", 99)), std::exception) << "a repeated id fails on the key";
}

TEST_F(DecisionLog, AnAppendKeepsTheNewestFiveThousand) {
  {
    auto conn = open_decision_log(path());
    db::Transaction tx(*conn);
    for (int i = 0; i < 5000; ++i) {
      auto r = row("id-" + std::to_string(10000 + i), 1000 + i / 2);
      conn->execute("INSERT INTO decisions (id, created_at, conversation_id, tool, action, source, outcome, "
                    "outcome_source, duration_ms, model, ruleset_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                    r.id, r.created_at, r.conversation_id, r.tool, r.action, r.source, r.outcome, r.outcome_source,
                    r.duration_ms, r.model, r.ruleset_version);
    }
    tx.commit();
  }
  append_decision(path(), row("newest", 999999));
  auto rows = list_decisions(path(), "c1");
  ASSERT_EQ(rows.size(), 5000u);
  // The two oldest rows share a time; the smaller id goes.
  EXPECT_EQ(rows.front().id, "id-10001");
  EXPECT_EQ(rows.back().id, "newest");
}

TEST_F(DecisionLog, OverridesAndDeletion) {
  append_decision(path(), row("d1", 1));
  append_decision(path(), row("d2", 2, "c2"));
  EXPECT_FALSE(mark_decision_overridden(path(), "missing"));
  EXPECT_TRUE(mark_decision_overridden(path(), "d1"));
  auto first = list_decisions(path(), "c1")[0];
  EXPECT_EQ(first.outcome_source, "human_override");
  ASSERT_TRUE(first.overridden_at);
  EXPECT_TRUE(mark_decision_overridden(path(), "d1"));
  EXPECT_GE(*list_decisions(path(), "c1")[0].overridden_at, *first.overridden_at);
  EXPECT_EQ(delete_conversation_decisions(path(), "c1"), 1);
  EXPECT_TRUE(list_decisions(path(), "c1").empty());
  EXPECT_EQ(list_decisions(path(), "c2").size(), 1u);
}

TEST_F(DecisionLog, SecretsInStoredTextsAreRedacted) {
  auto r = row("s1", 1);
  r.action = R"({"action":{"command":"curl -H 'Authorization: Bearer abc123def' https://u:hunter2@example.com?x=1 && export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwx"},"tool":"bash"})";
  r.rationale = "It prints the token ghp_abcdefghijklmnopqrstuvwxyz0123 to the terminal.";
  append_decision(path(), r);
  auto stored = list_decisions(path(), "c1")[0];
  for (const std::string secret : {"abc123def", "hunter2", "sk-abcdef", "ghp_abc"}) {
    EXPECT_EQ(stored.action.find(secret), std::string::npos) << stored.action;
    EXPECT_EQ(stored.rationale->find(secret), std::string::npos) << *stored.rationale;
  }
  EXPECT_NE(stored.action.find("curl -H"), std::string::npos);
  EXPECT_NO_THROW(nlohmann::json::parse(stored.action)) << "still JSON";
  EXPECT_EQ(*stored.rationale, "It prints the token [REDACTED] to the terminal.");
}

TEST(ReviewStreaks, SuggestOnceAfterThreeInARowOrTwentyInAll) {
  using K = review::JudgeOutcome::Kind;
  std::vector<bool> got;
  for (int i = 0; i < 4; ++i) got.push_back(review::record_review_outcome("s1", K::Deny));
  EXPECT_EQ(got, (std::vector<bool>{false, false, true, false}));

  int suggested_at = 0;
  for (int i = 1; i <= 20; ++i) {
    if (review::record_review_outcome("s2", i % 2 ? K::Deny : K::Failed)) suggested_at = i;
    if (i % 2 == 0) review::record_review_outcome("s2", K::Allow);
    EXPECT_FALSE(review::record_review_outcome("s2", K::Cancelled));
  }
  EXPECT_EQ(suggested_at, 20);
  review::forget_review_streak("s1");
  review::record_review_outcome("s1", K::Deny);
  review::record_review_outcome("s1", K::Deny);
  EXPECT_TRUE(review::record_review_outcome("s1", K::Deny)) << "a forgotten conversation starts afresh";
}

}  // namespace
}  // namespace qm::auto_review
