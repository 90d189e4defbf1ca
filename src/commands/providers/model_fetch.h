#pragma once
// The model lists that provider services publish, fetched live for the provider set-up. Each
// command takes the key and base URL as the user typed them, stores nothing and answers a list
// of model entries in the service's order. Every request has a time limit and every body a
// size cap, so a stuck or flooding service cannot hold a command for ever or fill memory.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/llm/model_list.h"
#include "src/commands/call.h"

namespace qm::commands::providers {

// 30 s. Tests may shorten it with QUILLMERE_TEST_MODEL_LIST_LIMIT_MS, read once at first use.
std::chrono::milliseconds model_list_time_limit();
inline constexpr std::size_t kModelListMaxBody = 8 * 1024 * 1024;

// The public bases used when no base URL is given.
inline constexpr std::string_view kOpenAIPublicBase = "https://api.openai.com/v1";
inline constexpr std::string_view kOpenRouterPublicBase = "https://openrouter.ai/api/v1";

using ModelInfoList = std::vector<llm::ModelListEntry>;

// "gpt-" models only.
ModelInfoList fetch_openai_models(const std::string& api_key, const std::optional<std::string>& base_url);
ModelInfoList fetch_openrouter_models(const std::string& api_key, const std::optional<std::string>& base_url);
// Pages of 1000, at most 20 requests.
ModelInfoList fetch_anthropic_models(const std::string& api_key, const std::optional<std::string>& base_url);
// Embedding models left out.
ModelInfoList fetch_ollama_models(const std::string& base_url);
// Any OpenAI-style list; embedding models left out. `provider_type` names the service in errors.
ModelInfoList fetch_provider_models(const std::string& provider_type, const std::string& api_key,
                                    const std::string& base_url);

// The request URL of an OpenAI-style list or of the Ollama tags under a base URL.
std::string join_path(const std::string& base_url, std::string_view path);
// A price text read whole as a decimal number; none when it is not one.
std::optional<double> parse_price(std::string_view text);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler fetch_openai_models, fetch_openrouter_models, fetch_anthropic_models, fetch_ollama_models,
    fetch_provider_models;
}  // namespace ipc

}  // namespace qm::commands::providers
