/*
 * Runs one agent to its end and turns its stream of items into a single reply. The entry functions
 * reach stream_agent_response, which makes sure there is a view of the answer text and puts a Run
 * on its stack. Run::drive then loops: on_item sends a good item through the matching on overload
 * to the consumer, and on_error decides whether a failed one ends the loop. Run::finish builds the
 * reply from the text the consumer kept, so a piece must be appended before the consumer returns.
 * check_provider_connection takes the same path with a consumer that stops at the first sign of an
 * answer.
 */
#include "src/llm/agent_streaming.h"

#include <atomic>
#include <memory>
#include <utility>

#include "agent-core/agent/reasoning_blocks.h"
#include "agent-core/providers/thinking.h"
#include "agent-core/providers/tool_images.h"
#include "src/services/logger.h"
#include "src/llm/agent_builder.h"
#include "src/llm/llm.h"

namespace qm::llm {
namespace {

constexpr std::string_view kAgentStreamingLogTarget = "quillmere_desktop_lib::llm::agent_streaming";
// Case-sensitive substrings that let on_error end the stream early once some answer text has come.
// Without answer text they change nothing, and the error is counted like any other.
constexpr std::string_view kDecodeMarkers[] = {"decoding response body", "error reading a body", "connection", "stream"};

using qm::log::Level;

bool has_decode_marker(std::string_view text) {
  for (auto m : kDecodeMarkers)
    if (text.find(m) != std::string_view::npos) return true;
  return false;
}

// One run's state, shared with nobody.
class Run {
 public:
  // The quiet flag changes just the level of the error logs; what counts as a failure and what is
  // returned stay the same.
  Run(std::string label, bool quiet, ChunkConsumer consumer, ReplyTextView reply_text)
      : label_(std::move(label)),
        error_level_(quiet ? Level::Debug : Level::Error),
        consumer_(std::move(consumer)),
        reply_text_(std::move(reply_text)) {}

  // An error is returned from here when on_error says Fail, or from finish when a run with errors
  // left no answer text. A stop, by token or by consumer, goes through finish and yields whatever
  // was received so far.
  ReplyResult drive(agent::Agent agent, providers::Message prompt, std::vector<providers::Message> history,
                     const rt::CancellationToken& token) {
    qm::log::info(kAgentStreamingLogTarget, "🤖 [{}] Agent created, starting stream chat", label_);
    agent::AgentStream stream = agent.stream(std::move(prompt), std::move(history), token, agent::kMaxAgentSteps);
    qm::log::info(kAgentStreamingLogTarget, "📥 [{}] Processing stream...", label_);
    while (true) {
      // The token is tested before and after each wait, so a cancellation wins over an item
      // that was already waiting.
      if (token.is_cancelled()) {
        qm::log::info(kAgentStreamingLogTarget, "🛑 [{}] Cancellation detected, stopping stream", label_);
        cancelled_ = true;
        break;
      }
      auto next = stream.next();
      // Goes back to the test at the top, which logs the stop and leaves the loop. The item just
      // read is dropped without reaching the consumer.
      if (token.is_cancelled()) continue;
      // An empty optional is the end of the stream; an engaged one holds either an item or an
      // error.
      if (!next) break;
      if (!*next) {
        auto outcome = on_error(next->error());
        // The dereference holds because on_error has just set last_error_.
        if (outcome == AfterError::Fail) return std::unexpected(*last_error_);
        if (outcome == AfterError::Leave) break;
        continue;
      }
      // The run's closing item follows the end of the last model stream, also when that
      // stream ended on errors: it is not a good item that would clear them.
      if (!std::holds_alternative<agent::AgentFinal>(next->value())) {
        // A good item ends the row of errors: error, error, text, error counts 1, 2, 0, 1, and the
        // run goes on.
        consecutive_errors_ = 0;
        pending_error_.reset();
      }
      // A consumer's stop sets the same flag as the token's, so finish reports no error for it,
      // even when the answer is still empty.
      if (!on_item(next->value())) {
        qm::log::info(kAgentStreamingLogTarget, "🛑 [{}] Callback signaled cancellation", label_);
        cancelled_ = true;
        break;
      }
    }
    return finish();
  }

 private:
  // What the run does after a stream error.
  enum class AfterError { Continue, Leave, Fail };

  bool emit(std::string text, ChunkKind kind) { return consumer_(std::move(text), std::move(kind)); }

  // Called for each reasoning item; the flag keeps the log to one line per stretch of reasoning,
  // until a text item clears it.
  void start_reasoning() {
    if (in_reasoning_) return;
    in_reasoning_ = true;
    qm::log::info(kAgentStreamingLogTarget, "💡 [{}] Reasoning started", label_);
  }

  // False when the consumer asked to stop.
  bool on_item(const agent::AgentItem& item) {
    // A new alternative in AgentItem needs its own on overload, or this visit does not compile.
    return std::visit([this](const auto& piece) { return on(piece); }, item);
  }

  bool on(const agent::AgentText& text) {
    // Comes before the empty test below, so even an empty text item closes the reasoning stretch.
    if (in_reasoning_) {
      in_reasoning_ = false;
      qm::log::info(kAgentStreamingLogTarget, "💡 [{}] Reasoning ended", label_);
    }
    if (text.text.empty()) return true;
    return emit(text.text, AnswerText{});
  }

  bool on(const agent::AgentReasoning& whole) {
    start_reasoning();
    // The consumer gets what add_whole returns, not the reasoning item itself; when that is empty,
    // no chunk is sent.
    std::string fresh = reasoning_.add_whole(whole.reasoning);
    if (fresh.empty()) return true;
    return emit(std::move(fresh), ReasoningText{});
  }

  bool on(const agent::AgentReasoningDelta& delta) {
    start_reasoning();
    // Tested before add_delta, so an empty delta opens the stretch but leaves reasoning_ as it
    // was.
    if (delta.text.empty()) return true;
    return emit(reasoning_.add_delta(delta.id, delta.text), ReasoningText{});
  }

  bool on(const agent::AgentToolCall& call) {
    qm::log::info(kAgentStreamingLogTarget, "🔧 [{}] Tool call: {} (id: {})", label_, call.call.name, call.call.id);
    // The chunk text is empty and the details travel in the kind, so a tool call adds nothing to
    // the answer text.
    return emit({}, ToolCallStarted{call.call.id, call.call.name, call.call.arguments, call.call.call_id});
  }

  bool on(const agent::AgentToolResult& result) {
    std::string output = providers::flatten_tool_output(result.content);
    qm::log::info(kAgentStreamingLogTarget, "📦 [{}] Tool result received (id: {}, {} chars)", label_, result.id,
                  output.size());
    // The output is moved away here, which is why its size is logged first.
    return emit({}, ToolCallCompleted{result.id, std::move(output)});
  }

  bool on(const agent::AgentImage& image) {
    auto url = image_part_url(image.image);
    // An image without a usable URL is passed over and the run goes on; returning false would
    // count as a stop.
    if (!url) return true;
    qm::log::info(kAgentStreamingLogTarget, "🖼️ [{}] Image received ({} bytes)", label_, url->size());
    return emit(*url, ImageReady{*url});
  }

  bool on(const agent::AgentFinal& final) {
    // The last stop alone decides: a step cut off earlier in the run and followed by a complete
    // one gives no notice. The emptiness test must come first, since back() needs an element.
    output_limit_hit_ = !final.stops.empty() && final.stops.back().max_tokens;
    if (output_limit_hit_)
      qm::log::warn(kAgentStreamingLogTarget, "✂️ [{}] Response stopped at the output token limit (max_tokens)", label_);
    if (final.usage.input_tokens != 0 || final.usage.output_tokens != 0)
      qm::log::info(kAgentStreamingLogTarget, "📊 [{}] Usage: {} input, {} output tokens", label_,
                    final.usage.input_tokens, final.usage.output_tokens);
    return true;
  }

  // With the limit at 3, the first and second error in a row return Continue. The third returns
  // Fail when no answer text exists and Leave when some does, so a partial answer is kept.
  AfterError on_error(const agent::AgentStreamError& error) {
    ++consecutive_errors_;
    const std::string& shown = error.display();
    last_error_ = clean_error_text(shown);
    pending_error_ = last_error_;
    // Ends the loop at the first such error, without using up the limit. pending_error_ is already
    // set, so the reply still carries the error in stream_error.
    if (has_decode_marker(shown) && !reply_text_().empty()) {
      qm::log::log(error_level_, kAgentStreamingLogTarget, "⚠️ [{}] Stream decode error after receiving content, treating as stream end: {}",
                   label_, shown);
      return AfterError::Leave;
    }
    if (consecutive_errors_ < MAX_CONSECUTIVE_STREAM_ERRORS) {
      qm::log::log(error_level_, kAgentStreamingLogTarget, "⚠️ [{}] Stream error ({}/{}), continuing: {}", label_, consecutive_errors_,
                   MAX_CONSECUTIVE_STREAM_ERRORS, shown);
      return AfterError::Continue;
    }
    qm::log::log(error_level_, kAgentStreamingLogTarget, "❌ [{}] Too many consecutive stream errors ({}): {}", label_,
                 consecutive_errors_, shown);
    if (reply_text_().empty()) return AfterError::Fail;
    qm::log::log(error_level_, kAgentStreamingLogTarget, "⚠️ [{}] Returning partial content ({} chars) due to stream errors", label_,
                 reply_text_().size());
    return AfterError::Leave;
  }

  ReplyResult finish() {
    // Tests last_error_, not pending_error_: an error, then a tool result, then the end of the
    // stream with no answer text is still a failure. A cancelled run is exempt and returns an
    // empty reply.
    if (reply_text_().empty() && !cancelled_ && last_error_) {
      // The stored text was cleaned once; a second pass can strip a prefix that the first left.
      // "ProviderError: CompletionError: x" was stored as "CompletionError: x" and becomes "x"
      // here.
      std::string message = clean_error_text(*last_error_);
      qm::log::log(error_level_, kAgentStreamingLogTarget, "❌ [{}] Stream ended with no content after error(s), propagating: {}",
                   label_, message);
      return std::unexpected(std::move(message));
    }
    const std::string api_reasoning = reasoning_.joined_text();
    // The view is read after the loop, when no further piece can be appended to the text behind
    // it.
    auto extracted = providers::extract_thinking_blocks(reply_text_());
    StreamedReply out;
    out.content = std::move(extracted.answer);
    if (!api_reasoning.empty()) {
      // Trims both ends: for "  plan \n" first is 2 and last is 5, so substr(2, 4) gives "plan".
      // Reasoning made of whitespace alone gives an empty string, not nullopt, and the tagged
      // thinking is not used instead.
      auto first = api_reasoning.find_first_not_of(" \t\n\r\f\v");
      auto last = api_reasoning.find_last_not_of(" \t\n\r\f\v");
      out.thinking = first == std::string::npos ? std::string() : api_reasoning.substr(first, last - first + 1);
    } else {
      out.thinking = std::move(extracted.reasoning);
    }
    // Still set when the run ended with no text item after the last reasoning.
    if (in_reasoning_) qm::log::info(kAgentStreamingLogTarget, "💡 [{}] Reasoning ended", label_);
    // The order is a ranking. A cancelled run reports no stream_error, even if an error was
    // pending, and a pending error wins over the output-limit notice.
    if (cancelled_) {
      qm::log::warn(kAgentStreamingLogTarget, "⚠️ [{}] Stream was cancelled", label_);
    } else if (pending_error_) {
      out.stream_error = pending_error_;
      qm::log::log(error_level_, kAgentStreamingLogTarget, "⚠️ [{}] Stream ended on an error after partial output: {}", label_,
                   *pending_error_);
    } else if (output_limit_hit_) {
      out.stream_error = std::string(kOutputLimitNotice);
      qm::log::log(error_level_, kAgentStreamingLogTarget, "⚠️ [{}] Stream ended on an error after partial output: {}", label_,
                   kOutputLimitNotice);
    } else {
      qm::log::info(kAgentStreamingLogTarget, "✅ [{}] Stream completed successfully", label_);
    }
    qm::log::info(kAgentStreamingLogTarget, "📊 [{}] Parsed content: {} chars, API reasoning: {} chars, final thinking: {}", label_,
                  out.content.size(), api_reasoning.size(), out.thinking ? "true" : "false");
    return out;
  }

  std::string label_;
  Level error_level_;
  ChunkConsumer consumer_;
  ReplyTextView reply_text_;
  agent::ReasoningBlocks reasoning_;
  bool in_reasoning_ = false;
  bool cancelled_ = false;
  bool output_limit_hit_ = false;
  // Stream errors since the last good item; the closing AgentFinal does not reset it.
  std::uint32_t consecutive_errors_ = 0;
  // Kept to the end of the run once set, so that finish can explain an empty answer.
  std::optional<std::string> last_error_;
  // Cleared by the next good item, so a value left at the end means that the stream did not
  // recover.
  std::optional<std::string> pending_error_;
};

}  // namespace

// Makes one pass over the list, so order matters: "CompletionError: HTTP error: x" becomes "x",
// but "HTTP error: ProviderError: x" becomes "ProviderError: x", because that prefix was already
// tried.
std::string clean_error_text(std::string_view text) {
  for (std::string_view prefix : {"CompletionError: ", "ProviderError: ", "Error sending request: ", "HTTP error: "})
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::optional<std::string> image_part_url(const providers::Image& image) {
  switch (image.kind) {
    case providers::ImageSourceKind::Url: return image.data;
    case providers::ImageSourceKind::Base64: {
      // With no media type, data "AAAA" gives "data:image/png;base64,AAAA".
      std::string_view mime = image.media_type ? providers::image_mime(*image.media_type) : "image/png";
      return "data:" + std::string(mime) + ";base64," + image.data;
    }
    default: return std::nullopt;
  }
}

ReplyResult stream_agent_response(agent::Agent agent, providers::Message prompt,
                                   std::vector<providers::Message> history, rt::CancellationToken cancel_token,
                                   std::string label, bool quiet_errors, ChunkConsumer consumer,
                                   ReplyTextView reply_text) {
  if (!reply_text) {
    // A caller that keeps no answer text of its own gets it kept beside its consumer.
    auto kept = std::make_shared<std::string>();
    // The caller's consumer moves into inner before the assignment replaces it, so the wrapper
    // does not call itself. Both lambdas hold the same string through the shared pointer, so the
    // view sees each append.
    consumer = [kept, inner = std::move(consumer)](std::string text, ChunkKind kind) {
      // Appended before inner takes the text, so the piece stays in the reply even when inner then
      // asks to stop.
      if (std::holds_alternative<AnswerText>(kind)) *kept += text;
      return inner(std::move(text), std::move(kind));
    };
    reply_text = [kept] { return std::string_view(*kept); };
  }
  Run run(std::move(label), quiet_errors, std::move(consumer), std::move(reply_text));
  return run.drive(std::move(agent), std::move(prompt), std::move(history), cancel_token);
}

ReplyResult stream_agent(agent::Agent agent, providers::Message prompt, std::vector<providers::Message> history,
                          rt::CancellationToken cancel_token, std::string label, ChunkConsumer consumer,
                          ReplyTextView reply_text) {
  return stream_agent_response(std::move(agent), std::move(prompt), std::move(history), std::move(cancel_token),
                               std::move(label), false, std::move(consumer), std::move(reply_text));
}

ReplyResult stream_agent_quiet(agent::Agent agent, providers::Message prompt,
                                std::vector<providers::Message> history, rt::CancellationToken cancel_token,
                                std::string label, ChunkConsumer consumer) {
  // Leaves reply_text at its empty default, so the answer text is kept by the wrapper in
  // stream_agent_response.
  return stream_agent_response(std::move(agent), std::move(prompt), std::move(history), std::move(cancel_token),
                               std::move(label), true, std::move(consumer));
}

std::expected<void, std::string> check_provider_connection(const providers::ModelChoice& model,
                                                           std::chrono::milliseconds limit) {
  AgentConfig config;
  config.system_prompt = "You are a helpful assistant.";
  auto agent = build_provider_client(model, config);
  if (!agent) return std::unexpected(agent.error());

  // The limit is a deadline on the run's token: the run ends there as on a stop.
  const rt::CancellationToken token = rt::CancellationToken().child(rt::deadline_in(limit));
  // Set only by this test's own stop, so that a provider's error that merely mentions a
  // cancellation is never taken for a working connection.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto consumer = [token, answered](std::string, ChunkKind kind) {
    if (std::holds_alternative<AnswerText>(kind) || std::holds_alternative<ReasoningText>(kind)) {
      answered->store(true);
      // This is what ends the run: the consumer returns true, and drive stops at its next test of
      // the token.
      token.cancel();
    }
    return true;
  };
  auto result = stream_agent(std::move(*agent), build_user_message("hi", {}, {}), {}, token, "check-api", consumer);
  // Tested before the deadline, so an answer that came in time stands even if the limit passes
  // while the run winds down.
  if (answered->load()) return {};
  // A run ended by the deadline counts as cancelled, and drive then returns a reply instead of an
  // error. Without this test it would pass as a working connection.
  if (token.timed_out()) return std::unexpected(std::string("Connection timed out (30s)"));
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace qm::llm
