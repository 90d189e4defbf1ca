#pragma once
// The OpenAI Chat Completions dialect, with the differences of each provider that speaks
// it. One model type serves every member; the member picks the path, what the streaming
// request asks for, what is dropped or adapted before sending, and how usage is read.

#include <optional>
#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/openai_client.h"

namespace qm::providers {

enum class ChatMember {
  OpenAiCompat,  // the system's own model for any OpenAI-compatible endpoint
  Hyperbolic,
  Perplexity,
  Groq,
  Mira,
  AzureOpenAi,
  DeepSeek,
  Moonshot,
  OpenRouter,
  Mistral,
  Together,
};

// The Azure API version the runtime configures.
inline constexpr std::string_view kAzureApiVersion = "2024-10-21";

class ChatCompletionsModel final : public DialectModel {
 public:
  // For AzureOpenAi the client's base URL is the Azure endpoint and `model` the deployment.
  ChatCompletionsModel(ChatMember member, OpenAiClient client, std::string model,
                       std::string azure_api_version = std::string(kAzureApiVersion));

  // The provider name of the member ("openai-compat", "groq", "azure.openai", ...).
  std::string_view provider_name() const;
};

class StreamDecoder;
// The decoder of the member's streamed chunks (for replaying a recorded stream).
std::unique_ptr<StreamDecoder> make_chat_stream_decoder(ChatMember member);

// Public API base of each dedicated member, for clients built without a base URL.
std::string_view chat_member_default_base_url(ChatMember member);

}  // namespace qm::providers
