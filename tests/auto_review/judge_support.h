#pragma once
// A reviewer model for the tests: a fake OpenAI-style provider on 127.0.0.1 whose streamed
// replies are scripted, and the facts of a sample call to review.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/permission/classifier.h"
#include "src/llm/auto_review/model_judge_client.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"

namespace qm::auto_review::testing {

using nlohmann::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;

// A streamed answer of one text, ended normally (or at the output bound with "length").
inline Reply answer(const std::string& text, const std::string& finish = "\"stop\"") {
  return providers::testing::script::sse_reply(
      {providers::testing::script::text_chunk(text), providers::testing::script::finish(finish)});
}

inline Reply verdict(const std::string& outcome, const std::string& risk, const std::string& auth,
                     const std::string& rationale) {
  return answer(json{{"risk_level", risk}, {"user_authorization", auth}, {"outcome", outcome}, {"rationale", rationale}}
                    .dump());
}

// A reviewer that accepts the request and never says anything.
inline Reply silence() {
  Reply r;
  r.stall_after_pieces = true;
  return r;
}

inline Reply http_error(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.pieces = {body};
  return r;
}

// The reviewer's configuration for a fake provider: an OpenAI-compatible local route that
// needs no key.
inline ModelChoice judge_config(const FakeProvider& server, const std::string& model = "judge-model") {
  return ModelChoice{"lmstudio", model, std::nullopt, server.base_url(), std::nullopt};
}

// The facts of "rm -rf build" as the classifier hands them to the reviewer.
inline permission::ActionFacts sample_facts(const std::string& command = "rm -rf build") {
  permission::ToolCallContext context;
  context.workspace = std::filesystem::path("/home/demo/site");
  auto facts = permission::compute_action_facts("bash", json{{"command", command}}, context);
  facts.review_category = "unsandboxed_bash";
  return facts;
}

}  // namespace qm::auto_review::testing
