// "Run anyway": a refused call becomes a candidate, the command arms it between turns, and the
// agent's next identical call consumes it once.

#include <gtest/gtest.h>

#include "agent-core/judgment/review/notice.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "src/commands/auto_review/auto_review_commands.h"
#include "src/llm/auto_review/decision_log.h"
#include "src/commands/call.h"
#include "tests/support/temp_folder.h"

namespace qm::review {
namespace {

using nlohmann::json;

// Takes refused calls through review state shared by the whole process: a test pushes a candidate
// under a decision id, arms it by conversation and id, and a tool call with matching arguments
// then takes the arm. Because that state outlives a single test, the tests that touch it use
// conversation names of their own. The command test follows the same path through the command
// layer, which also needs a decision log on disk and a conversation with no running generation.
// The remaining tests compare the JSON built for markers and notices, null fields included.
RunAnywayArm bash_arm(const std::string& conversation, json args) {
  return run_anyway_arm_for(conversation, "bash", std::move(args), false);
}

TEST(RunAnyway, CandidateIsArmedOnceAndConsumedByTheSameCall) {
  json args = {{"command", "rm -rf build"}, {"workdir", "/tmp/x"}, {"timeout", 5}};
  push_run_anyway_candidate("d-1", bash_arm("conv-a", args));
  // This failed lookup must leave the candidate in place, because the next line arms the same id
  // under its own conversation.
  EXPECT_FALSE(arm_run_anyway("conv-b", "d-1")) << "another conversation's id finds nothing";
  auto armed = arm_run_anyway("conv-a", "d-1");
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->arm.subject, "rm -rf build");
  EXPECT_FALSE(arm_run_anyway("conv-a", "d-1")) << "armed once";

  // The arm holds workdir /tmp/x and timeout 5. Another workdir, or none, does not match, and both
  // failed takes leave the arm for the next call. That call matches although it has no timeout, so
  // for bash the timeout takes no part in the comparison.
  EXPECT_FALSE(take_run_anyway_arm("conv-a", "bash", json{{"command", "rm -rf build"}, {"workdir", "/tmp/y"}}));
  EXPECT_FALSE(take_run_anyway_arm("conv-a", "bash", json{{"command", "rm -rf build"}}));
  EXPECT_TRUE(take_run_anyway_arm("conv-a", "bash", json{{"command", "rm -rf build"}, {"workdir", "/tmp/x"}}));
  EXPECT_FALSE(take_run_anyway_arm("conv-a", "bash", json{{"command", "rm -rf build"}, {"workdir", "/tmp/x"}}))
      << "consumed";
}

TEST(RunAnyway, OtherToolsNeedEqualArgumentsAndTheListKeepsTheNewest256) {
  json write = {{"path", "/etc/hosts"}, {"content", "x"}};
  // Two candidates with equal arguments but different ids stay separate and are not merged, which
  // is why both can be armed below.
  push_run_anyway_candidate("w-1", run_anyway_arm_for("conv-w", "write", write, false));
  push_run_anyway_candidate("w-2", run_anyway_arm_for("conv-w", "write", write, false));
  ASSERT_TRUE(arm_run_anyway("conv-w", "w-1"));
  ASSERT_TRUE(arm_run_anyway("conv-w", "w-2"));
  // Only the content differs here, and that is enough to refuse the call. Both arms survive the
  // mismatch and serve the two takes that follow.
  EXPECT_FALSE(take_run_anyway_arm("conv-w", "write", json{{"path", "/etc/hosts"}, {"content", "y"}}));
  EXPECT_TRUE(take_run_anyway_arm("conv-w", "write", write));
  EXPECT_TRUE(take_run_anyway_arm("conv-w", "write", write)) << "two equal arms, one per call";

  push_run_anyway_candidate("old", bash_arm("conv-o", json{{"command", "ls"}}));
  // With "old" in front, 256 more pushes make 257 entries, one over the limit, so "old" drops out
  // and "new-0" becomes the oldest survivor. The two checks below cover both sides of that limit.
  for (int i = 0; i < 256; ++i) push_run_anyway_candidate("new-" + std::to_string(i), bash_arm("conv-o", json{{"command", "ls"}}));
  EXPECT_FALSE(arm_run_anyway("conv-o", "old")) << "pushed out by 256 newer candidates";
  EXPECT_TRUE(arm_run_anyway("conv-o", "new-0"));

  push_run_anyway_candidate("keep", bash_arm("conv-k", json{{"command", "ls"}}));
  // "new-0" is still armed for the call ls, so without this clear the take on the next line would
  // succeed.
  clear_run_anyway_arms("conv-o");
  EXPECT_FALSE(take_run_anyway_arm("conv-o", "bash", json{{"command", "ls"}}));
  // "keep" was pushed but never armed, so this shows that forgetting a conversation also drops
  // candidates that are still waiting.
  forget_conversation_review_state("conv-k");
  EXPECT_FALSE(arm_run_anyway("conv-k", "keep"));
}

TEST(RunAnywayCommand, ArmsMarksTheRowAndRefusesWhileATurnRuns) {
  qm::test::TempFolder dir;
  // The paths must be set before the next line, which dereferences the decisions path without a
  // check.
  state::init_permission_file_paths(dir.path());
  auto path = *state::auto_review_decisions_path();

  DecisionRecord row;
  row.id = "dec-1";
  row.conversation_id = "conv-cmd";
  row.tool = "bash";
  row.action = "{}";
  row.outcome = "deny";
  row.outcome_source = "judgment";
  row.model = "p/m";
  row.ruleset_version = "v";
  auto_review::append_decision(path, row);
  // The candidate carries the same id as the logged row. The command needs the candidate to arm
  // the call, and the row is where the override shows up afterwards.
  push_run_anyway_candidate("dec-1", bash_arm("conv-cmd", json{{"command", "make clean"}}));

  state::AppState st;
  st.active_generations = std::make_shared<state::ActiveGenerations>();
  std::stop_source generation;
  // Registering a generation makes the conversation busy. The refusal must not use up the
  // candidate, since the same command succeeds once the generation is removed.
  ASSERT_TRUE(st.active_generations->try_register("conv-cmd", generation));
  try {
    commands::auto_review::auto_review_run_anyway(st, "conv-cmd", "dec-1");
    // FAIL returns from the test instead of throwing, so the catch below cannot mistake it for the
    // expected CommandError.
    FAIL() << "must refuse while a generation runs";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "A generation is already running for this conversation");
  }
  st.active_generations->remove("conv-cmd", generation);

  auto target = commands::auto_review::auto_review_run_anyway(st, "conv-cmd", "dec-1");
  EXPECT_EQ(target.dump(), R"({"toolName":"bash","subject":"make clean","unsandboxed":false})");
  auto markers = commands::auto_review::list_auto_review_markers("conv-cmd");
  ASSERT_EQ(markers.size(), 1u);
  // The row was appended before the override, so a true value here shows that the command updated
  // what the marker list reads.
  EXPECT_EQ(markers[0]["overridden"], true);
  EXPECT_EQ(markers[0]["kind"], "denied");
  try {
    commands::auto_review::auto_review_run_anyway(st, "conv-cmd", "dec-1");
    FAIL() << "armed already";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "This action can no longer be run from here");
  }
  // The refused second command must leave the first arm intact, or this take would find nothing.
  EXPECT_TRUE(take_run_anyway_arm("conv-cmd", "bash", json{{"command", "make clean"}}));
}

TEST(Markers, OneMarkerPerDecisionWithTheKindsFields) {
  auto make = [](const std::string& outcome) {
    DecisionRecord r;
    r.id = "id-" + outcome;
    r.outcome = outcome;
    r.rationale = "why";
    r.risk_level = "high";
    r.duration_ms = 42;
    return r;
  };
  // A cancelled decision yields no marker at all. The records differ only in outcome and the id
  // built from it, so the differences below come from the outcome: "failed" keeps the duration and
  // drops the rationale, "jail_denied" does the reverse.
  EXPECT_FALSE(commands::auto_review::marker_from_decision(make("cancelled")));
  auto failed = *commands::auto_review::marker_from_decision(make("failed"));
  EXPECT_TRUE(failed["rationale"].is_null());
  EXPECT_EQ(failed["durationMs"], 42);
  auto jail = *commands::auto_review::marker_from_decision(make("jail_denied"));
  EXPECT_TRUE(jail["durationMs"].is_null());
  // Comparing the dumped string also fixes the order of the keys, which is not alphabetical.
  EXPECT_EQ(jail.dump(),
            R"({"decisionId":"id-jail_denied","toolCallId":null,"kind":"jail_denied","riskLevel":"high","userAuthorization":null,"rationale":"why","durationMs":null,"overridden":false})");
}

TEST(Notice, PayloadKeysAndNullsFollowTheProducer) {
  ReviewNotice n;
  n.conversation_id = "c";
  n.kind = permission::ReviewNoticeKind::Override;
  n.tool_name = "write";
  n.arguments = json{{"path", "/w/a.txt"}};
  EXPECT_EQ(auto_review_decided_payload(n).dump(),
            R"({"conversation_id":"c","decision_id":null,"duration_ms":null,"kind":"override","rationale":null,"risk_level":null,"subject":"/w/a.txt","suggest_mode_switch":false,"tool_call_id":null,"tool_name":"write","user_authorization":null})");
  // 1,234,500,000 ns is 1234.5 ms, and the payload carries 1234: the fraction is cut off, not
  // rounded.
  n.duration = std::chrono::nanoseconds(1'234'500'000);
  EXPECT_EQ(auto_review_decided_payload(n)["duration_ms"], 1234);
  JudgeVerdict v{VerdictOutcome::Allow, permission::RiskLevel::Medium, permission::UserAuthorization::High, "ok"};
  // Here the time is rounded to a tenth of a second, so 1260 ms reads 1.3s. The verdict's
  // rationale "ok" does not appear in this text.
  EXPECT_EQ(review_reason_text(v, review_timing_text(std::chrono::milliseconds(1260), 2, "p/m")),
            "auto-review: medium risk, high authorization; 1.3s, 2 attempt(s), p/m");
}

}  // namespace
}  // namespace qm::review
