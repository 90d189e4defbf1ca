#pragma once
// The one place where a model's streamed answer is consumed: an agent's run of steps is
// read item by item, each piece handed to the caller's consumer, with cancellation, tolerance
// of up to two stream errors in a row, and the notice for an answer cut off at the
// output-token limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-core/agent/agent.h"
#include "agent-core/providers/model_choice.h"
#include "platform/runtime/cancel.h"

namespace qm::llm {

inline constexpr std::uint32_t MAX_CONSECUTIVE_STREAM_ERRORS = 3;
inline constexpr std::string_view kOutputLimitNotice =
    "The response was cut off because it reached the output token limit (max_tokens). Raise Max Tokens in the "
    "model parameters to allow longer replies.";

struct AnswerText {};
struct ReasoningText {};
struct ToolCallStarted {
  std::string id;
  std::string name;
  providers::Json arguments;  // as the model sent them
  std::optional<std::string> call_id;
};
struct ToolCallCompleted {
  std::string id;
  std::string output_text;
};
struct ImageReady {
  std::string url;
};
using ChunkKind = std::variant<AnswerText, ReasoningText, ToolCallStarted, ToolCallCompleted, ImageReady>;

// Called between two stream items with the chunk text and its kind; false stops the run.
using ChunkConsumer = std::function<bool(std::string text, ChunkKind kind)>;

// The answer text of a run as kept by the caller's consumer, which appends every answer piece
// it accepts. The driver keeps no copy of its own: it reads the text here to decide whether an
// answer came and to build the reply at the end.
using ReplyTextView = std::function<std::string_view()>;

struct StreamedReply {
  std::string content;                      // the answer without tagged thinking, trimmed
  std::optional<std::string> thinking;      // the API reasoning, else the tagged thinking
  std::optional<std::string> stream_error;  // the error that ended a partial answer, or the cut-off notice
};

// Failures carry the cleaned text of the last stream error.
using ReplyResult = std::expected<StreamedReply, std::string>;

// With `reply_text` empty the driver wraps the consumer in one that keeps the answer text.
ReplyResult stream_agent_response(agent::Agent agent, providers::Message prompt,
                                   std::vector<providers::Message> history, rt::CancellationToken cancel_token,
                                   std::string label, bool quiet_errors, ChunkConsumer consumer,
                                   ReplyTextView reply_text = {});

// The two entries: errors logged at error level, or (for the automatic reviewer) at debug level.
ReplyResult stream_agent(agent::Agent agent, providers::Message prompt, std::vector<providers::Message> history,
                          rt::CancellationToken cancel_token, std::string label, ChunkConsumer consumer,
                          ReplyTextView reply_text = {});
ReplyResult stream_agent_quiet(agent::Agent agent, providers::Message prompt,
                                std::vector<providers::Message> history, rt::CancellationToken cancel_token,
                                std::string label, ChunkConsumer consumer);

// Removes "CompletionError: ", "ProviderError: ", "Error sending request: " and "HTTP error: "
// from the front, in that order, each at most once.
std::string clean_error_text(std::string_view text);

// The URL of an image part: the URL itself, or a data URL for base64 data (PNG when the
// media type is absent); none for other forms.
std::optional<std::string> image_part_url(const providers::Image& image);

// The provider connection test: system prompt "You are a helpful assistant.", the message
// "hi", and a time limit (a deadline on the run's token). The connection works when the model
// starts answering (the run is stopped at its first answer or reasoning text) or the run ends
// cleanly; every failure is the test's error, and "Connection timed out (30s)" when the limit
// passes first.
std::expected<void, std::string> check_provider_connection(const providers::ModelChoice& model,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qm::llm
