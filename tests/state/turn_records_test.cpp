// What the program keeps of its turns in the device-local database: a failure outlives the
// program until the conversation's next turn starts, the kept failures stay bounded, and the
// gate's reasons and the saved replies' notices are read back per conversation, bounded too.
#include <gtest/gtest.h>

#include <string>

#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "src/state/generations.h"
#include "src/state/turn_records.h"
#include "tests/support/temp_folder.h"

using namespace qm::state;

namespace {

// A local database in its own temporary folder. The member order matters: the pool's initialiser
// reads dir, so dir must be declared first, and members are destroyed in reverse, so the pool is
// let go before the folder.
struct Local {
  qm::test::TempFolder dir{"turn-records"};
  qm::db::PoolPtr pool = [this] {
    auto p = qm::db::open_pool((dir / "local.db").string());
    qm::db::schema::create_local_schema(*p->acquire());
    return p;
  }();
};

// One run of the program: a registry that keeps its failures in the database.
std::shared_ptr<ActiveGenerations> run(const qm::db::PoolPtr& pool) {
  auto g = std::make_shared<ActiveGenerations>();
  g->keep_failures_in(std::make_shared<TurnRecords>(pool));
  return g;
}

// Runs one turn from start to failed end; the error text given to remove is what makes it a
// failure. A failed ASSERT returns from this helper only, so the calling test carries on, though
// it is marked as failed.
void fail_turn(ActiveGenerations& g, const std::string& id, const std::string& error) {
  std::stop_source s;
  ASSERT_TRUE(g.try_register(id, s));
  ASSERT_TRUE(g.remove(id, s, error));
}

}  // namespace

TEST(TurnRecords, AFailureOutlivesTheProgramUntilTheNextTurnStarts) {
  Local db;
  {
    // The inner scope ends the first registry, so what the second one reports can only have come
    // from the database.
    auto g = run(db.pool);
    fail_turn(*g, "A", "The scripted service is down");
    fail_turn(*g, "B", "first");
    // A conversation has one kept failure, and the later error replaces the earlier one.
    fail_turn(*g, "B", "second");
    // A turn removed without an error text leaves no failure, so "C" is missing from the expected
    // map.
    std::stop_source ok;
    ASSERT_TRUE(g->try_register("C", ok));
    ASSERT_TRUE(g->remove("C", ok));
  }
  auto g = run(db.pool);
  EXPECT_EQ(g->failures(), (std::map<std::string, std::string, std::less<>>{
                               {"A", "The scripted service is down"}, {"B", "second"}}));
  std::stop_source next;
  // Starting the next turn is enough to clear the old failure; it does not have to end first.
  ASSERT_TRUE(g->try_register("A", next));
  EXPECT_FALSE(g->failures().contains("A"));
  // A further registry reads the database afresh, which shows that the stored row went too and not
  // just the copy in g.
  EXPECT_FALSE(run(db.pool)->failures().contains("A")) << "a retried turn's old failure came back";
}

TEST(TurnRecords, TheKeptFailuresStayBoundedAcrossRuns) {
  Local db;
  // Five over the limit, so the oldest, conv-0, has to give way while the newest stays.
  const std::size_t n = ActiveGenerations::kKeptFailures + 5;
  {
    auto g = run(db.pool);
    for (std::size_t i = 0; i < n; ++i) fail_turn(*g, "conv-" + std::to_string(i), "error " + std::to_string(i));
  }
  auto g = run(db.pool);
  const auto kept = g->failures();
  EXPECT_EQ(kept.size(), ActiveGenerations::kKeptFailures);
  EXPECT_FALSE(kept.contains("conv-0"));
  EXPECT_EQ(kept.at("conv-" + std::to_string(n - 1)), "error " + std::to_string(n - 1));
  // Counting the rows themselves catches a table that keeps growing behind a bounded read.
  EXPECT_EQ(db.pool->query_scalar<std::int64_t>("SELECT COUNT(*) FROM turn_failures"),
            static_cast<std::int64_t>(ActiveGenerations::kKeptFailures));
}

TEST(TurnRecords, ReasonsAreReadPerConversationAndBounded) {
  Local db;
  TurnRecords r(db.pool);
  r.keep_reason("A", "call-1", "sandbox");
  r.keep_reason("A", "call-2", "session grant");
  r.keep_reason("B", "call-1", "mode");
  // Hostile or empty ids and over-long reasons are not kept.
  r.keep_reason("A", std::string(TurnRecords::kMaxIdBytes + 1, 'x'), "sandbox");
  r.keep_reason("A", "", "sandbox");
  // A reason one byte over the limit is refused whole, not shortened; an over-long reply notice,
  // by contrast, is cut to its limit.
  r.keep_reason("A", "call-3", std::string(TurnRecords::kMaxReasonBytes + 1, 'y'));
  EXPECT_EQ(r.reasons("A"), (std::map<std::string, std::string>{{"call-1", "sandbox"}, {"call-2", "session grant"}}));
  EXPECT_EQ(r.reasons("B"), (std::map<std::string, std::string>{{"call-1", "mode"}}));
  EXPECT_TRUE(r.reasons("C").empty());

  // The limit covers the whole table, not each conversation: the 3 reasons kept above and these
  // kKeptReasons + 10 make 13 too many, so the older ones of "A" go even though "A" has only two.
  for (std::size_t i = 0; i < TurnRecords::kKeptReasons + 10; ++i) r.keep_reason("D", "c" + std::to_string(i), "mode");
  EXPECT_EQ(db.pool->query_scalar<std::int64_t>("SELECT COUNT(*) FROM tool_call_reasons"),
            static_cast<std::int64_t>(TurnRecords::kKeptReasons));
  EXPECT_TRUE(r.reasons("A").empty()) << "the oldest reasons were not let go";
}

TEST(TurnRecords, NoticesAreReadPerConversationThroughTheRegistry) {
  Local db;
  auto g = run(db.pool);
  g->keep_reply_notice("A", "reply-1", "cut off");
  // Ten bytes over the limit; the notice is still kept, cut to exactly kKeptFailureBytes.
  g->keep_reply_notice("A", "reply-2", std::string(ActiveGenerations::kKeptFailureBytes + 10, 'n'));
  g->keep_reply_notice("B", "reply-3", "too long");
  // A notice without a reply id is dropped, so "B" ends up with one notice.
  g->keep_reply_notice("B", "", "no id");
  // Notices are written through the registry and read through a separate object on the same pool,
  // so they must have reached the database.
  TurnRecords r(db.pool);
  const auto a = r.notices("A");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("reply-1"), "cut off");
  EXPECT_EQ(a.at("reply-2").size(), ActiveGenerations::kKeptFailureBytes);
  EXPECT_EQ(r.notices("B"), (std::map<std::string, std::string>{{"reply-3", "too long"}}));
}

TEST(TurnRecords, ADeletedConversationLeavesNothingBehind) {
  Local db;
  auto g = run(db.pool);
  TurnRecords r(db.pool);
  // Both conversations get a failure, a reason and a notice, so the checks show that forgetting
  // one empties all three for it and leaves the other's in place.
  for (const char* conv : {"gone", "kept"}) {
    fail_turn(*g, conv, "down");
    r.keep_reason(conv, "call-1", "sandbox");
    g->keep_reply_notice(conv, std::string("reply-") + conv, "cut off");
  }
  g->forget_failure_of("gone");
  r.forget_conversation("gone");
  // New registries are used so that the answer comes from the stored rows, not from what g
  // remembers.
  EXPECT_FALSE(run(db.pool)->failures().contains("gone"));
  EXPECT_TRUE(run(db.pool)->failures().contains("kept"));
  EXPECT_TRUE(r.reasons("gone").empty());
  EXPECT_TRUE(r.notices("gone").empty());
  EXPECT_EQ(r.reasons("kept").size(), 1u);
  EXPECT_EQ(r.notices("kept").size(), 1u);
}
