#pragma once
// The system's message records for a model and their shapes in the client library's form,
// and the one-shot completion that side work (titles, summaries, search decisions, image
// questions) uses to get a model's whole answer from one request.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "agent-core/providers/types.h"
#include "src/llm/agent_streaming.h"

namespace qm::llm {

struct ModelImage {
  std::string data;  // standard base64
  std::string mime_type;
};

struct ModelTextFile {
  std::string name;
  std::string content;
  std::string mime_type;
  std::optional<std::string> extra;  // carried along, never read here
};

struct ModelToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
  std::optional<std::string> call_id;
  std::optional<std::string> extra;  // carried along, never read here
};

struct ModelMessage {
  std::string role;  // "system", "user", "assistant", "tool" or any other text
  std::string content;
  std::vector<ModelImage> images;
  std::vector<ModelTextFile> text_files;
  std::vector<ModelToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> call_id;
  std::optional<std::string> reasoning;
};

providers::Message build_user_message(std::string_view text, const std::vector<ModelImage>& images,
                                      const std::vector<ModelTextFile>& text_files);
providers::Message build_assistant_text_message(std::string_view text, const std::optional<std::string>& reasoning);
providers::Message build_tool_result_message(std::string_view tool_call_id, const std::optional<std::string>& call_id,
                                             std::string_view output);
providers::Message build_assistant_tool_call_message(std::string_view text, const std::vector<ModelToolCall>& tool_calls,
                                                     const std::optional<std::string>& reasoning);

// The role rule for every role but "system", which its caller decides.
providers::Message shape_model_message(const ModelMessage& message);

// One request, the whole answer: the first "system" message becomes the system prompt, the
// last message must be a user message (the prompt), the rest is history. No tools, no stop.
ReplyResult run_one_shot_completion(const providers::ModelChoice& model, const std::vector<ModelMessage>& messages);
// The same under the caller's token: cancelling it ends the request (side work that must not
// wait for ever on a provider that never answers sets a time limit through it).
ReplyResult run_one_shot_completion(const providers::ModelChoice& model, const std::vector<ModelMessage>& messages,
                                     rt::CancellationToken cancel);

}  // namespace qm::llm
