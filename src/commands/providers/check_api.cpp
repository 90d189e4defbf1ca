/*
 * Tests a provider configuration by sending it one request and timing the outcome. The handler
 * assembles a ModelChoice from the call, the typed check runs it, and the result is turned into
 * JSON. A configuration that cannot build a client throws, while a failed request comes back as a
 * result with an error text.
 */
#include "src/commands/providers/check_api.h"

#include "src/commands/providers/request_inputs.h"
#include "src/llm/agent_builder.h"
#include "src/llm/agent_streaming.h"

namespace qm::commands::providers {

ordered_json ConnectionTestResult::to_json() const {
  ordered_json j;
  j["success"] = success;
  j["latency_ms"] = latency_ms;
  // The key is written on success too, as null, so a reader finds the same three keys in each
  // answer.
  j["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  return j;
}

std::chrono::milliseconds check_api_time_limit() {
  static const std::chrono::milliseconds limit =
      time_limit_from_env("QUILLMERE_TEST_CHECK_API_LIMIT_MS", std::chrono::seconds(30));
  return limit;
}

ConnectionTestResult check_provider_api(const qm::providers::ModelChoice& model) {
  // The clock starts before the trial build, so the latency includes building the client as well
  // as the request.
  const auto start = std::chrono::steady_clock::now();
  // A configuration that cannot make a client is the command's failure, not a failed test;
  // building sends nothing, so trying it first costs no request.
  {
    llm::AgentConfig config;
    config.system_prompt = "You are a helpful assistant.";
    auto agent = llm::build_provider_client(model, config);
    if (!agent) throw commands::CommandError(agent.error());
  }
  auto outcome = llm::check_provider_connection(model, check_api_time_limit());
  // Measured before the outcome is examined, so failed tests report their duration too.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ConnectionTestResult result;
  result.latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (outcome) {
    result.success = true;
    return result;
  }
  result.error = outcome.error();
  return result;
}

namespace ipc {

ordered_json check_provider_api(commands::Call& call) {
  qm::providers::ModelChoice model;
  model.provider_type = call.arg<std::string>("providerType");
  model.model_id = call.arg<std::string>("modelId");
  model.base_url = call.opt_arg<std::string>("baseUrl");
  // The key lookup takes the provider type and base address, so both must be filled in before this
  // line.
  model.api_key = stored_key_for(call, model.provider_type, model.base_url, call.opt_arg<std::string>("apiKey"));
  model.api_style = call.opt_arg<std::string>("apiStyle");
  return providers::check_provider_api(model).to_json();
}

}  // namespace ipc
}  // namespace qm::commands::providers
