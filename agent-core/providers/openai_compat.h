#pragma once
// The system's own completion model for endpoints that speak the OpenAI Chat Completions
// dialect without a dedicated client: images leave tool results before every request, calls
// go to "/chat/completions" under the base URL, and streamed usage is read leniently.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/openai_client.h"

namespace qm::providers {

inline constexpr std::string_view kOpenAiCompatProviderName = "openai-compat";

struct CompatPromptTokensDetails {
  std::uint64_t cached_tokens = 0;
  bool operator==(const CompatPromptTokensDetails&) const = default;
};

// The "usage" object of a streamed chunk. Absent keys count 0; a count of the wrong type,
// a negative or fractional count, or a key given twice does not decode.
struct CompatStreamingUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<CompatPromptTokensDetails> prompt_tokens_details;
  bool operator==(const CompatStreamingUsage&) const = default;
};

// Reads the usage object (already parsed; duplicate keys are caught by the chunk reader).
std::expected<CompatStreamingUsage, std::string> read_compat_usage(const Json& value);
// Exactly the four keys in their fixed order; absent details as null.
Json write_compat_usage(const CompatStreamingUsage& usage);
Usage compat_token_usage(const CompatStreamingUsage& usage);

// Parses a streamed chunk, failing when a key repeats inside its "usage" object.
std::expected<Json, std::string> parse_compat_chunk(std::string_view text);

class OpenAiCompatModel final : public CompletionModel {
 public:
  OpenAiCompatModel(OpenAiClient client, std::string model);

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  // The Chat Completions model this one delegates the wire work to.
  ChatCompletionsModel to_chat_completions_model() const;
  std::string_view provider_name() const { return kOpenAiCompatProviderName; }

 private:
  OpenAiClient client_;
  std::string model_;
};

}  // namespace qm::providers
