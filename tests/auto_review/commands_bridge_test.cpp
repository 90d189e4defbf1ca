// The reviewer's commands through the real program's headless bridge: their argument errors
// and the status of a reviewer served by a fake provider.

#include <gtest/gtest.h>

#include "tests/auto_review/judge_support.h"
#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

using auto_review::testing::FakeProvider;
using auto_review::testing::verdict;

TEST(AutoReviewCommands, ArgumentErrorsUseTheirTexts) {
  auto& b = Bridge::get();
  EXPECT_EQ(b.err("get_auto_review_status", json::object()), "A model or conversation is required");
  EXPECT_EQ(b.err("get_auto_review_status", {{"modelDbId", nullptr}, {"conversationId", nullptr}}),
            "A model or conversation is required");
  EXPECT_EQ(b.err("get_auto_review_status", {{"modelDbId", "no-such-model"}}), "Model not found");
  EXPECT_EQ(b.err("auto_review_run_anyway", {{"conversationId", "c"}, {"decisionId", "d"}}),
            "This action can no longer be run from here");
  auto missing = b.err("auto_review_run_anyway", {{"conversationId", "c"}});
  EXPECT_NE(missing.find("decisionId"), std::string::npos) << missing;
  auto wrong = b.err("list_auto_review_markers", {{"conversationId", 5}});
  EXPECT_NE(wrong.find("conversationId"), std::string::npos) << wrong;
  EXPECT_EQ(b.ok("list_auto_review_markers", {{"conversationId", b.conversation()}}), json::array());
}

TEST(AutoReviewCommands, StatusProbesOnceAndRechecksOnRequest) {
  auto& b = Bridge::get();
  FakeProvider server;
  server.reply(verdict("deny", "high", "high", "Deleting outside the workspace."));
  auto provider = b.ok("create_provider", {{"req",
                                            {{"name", "Judge"},
                                             {"provider_type", "lmstudio"},
                                             {"base_url", server.base_url()},
                                             {"is_enabled", true}}}});
  auto model = b.ok("create_model", {{"req",
                                      {{"provider_id", provider["id"]},
                                       {"model_id", "status-judge"},
                                       {"name", "Status judge"}}}});
  json args = {{"modelDbId", model["id"]}};
  EXPECT_EQ(b.ok("get_auto_review_status", args),
            json::parse(R"({"resolution":"judged","reason":null,"cause":null,"judge":"lmstudio/status-judge"})"));
  auto calls = server.requests().size();
  EXPECT_GE(calls, 1u);
  b.ok("get_auto_review_status", args);
  EXPECT_EQ(server.requests().size(), calls) << "answered from the cache";

  server.reply(auto_review::testing::answer("no verdict here"));
  args["recheck"] = true;
  EXPECT_EQ(b.ok("get_auto_review_status", args),
            json::parse(R"({"resolution":"ask","reason":"The model did not return a structured verdict.","cause":"noVerdict","judge":"lmstudio/status-judge"})"));
}

}  // namespace
}  // namespace qm::testing
