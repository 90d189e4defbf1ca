#pragma once
// What every dialect shares on the wire: sending a JSON request and turning an error status
// into a provider error, and a stream that frames the body (event stream or JSON lines) and
// hands each frame to a dialect's decoder as soon as it is complete.

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/fields.h"
#include "agent-core/providers/framing.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

// Largest whole (non-streamed) answer read into memory, and the part of an error body kept.
inline constexpr std::size_t kMaxResponseBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxErrorBodyBytes = 1u * 1024 * 1024;

using Outcome = std::expected<StreamItem, CompletionError>;

struct ProviderCall {
  HttpClientHandle client;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> request_id_header;
};

// base + exactly one "/" + path (a leading "/" of the path is dropped).
std::string join_url(std::string_view base, std::string_view path);

// Posts `body`; an answer outside 2xx becomes a Provider error carrying status and body, whose
// message is provider_failure_text of them. The call's credentials are remembered as secrets
// and redacted from every error it returns.
std::expected<std::unique_ptr<HttpStream>, CompletionError> send_request(const ProviderCall& call, const Json& body,
                                                                         CancelToken token);
// The same with the body's text already written.
std::expected<std::unique_ptr<HttpStream>, CompletionError> send_request(const ProviderCall& call, std::string body,
                                                                         CancelToken token);
// "Provider answered <status>: <message>": the message the provider's error JSON carries in any
// dialect's shape ({"error":{"message":..}}, {"type":"error","error":{..}}, {"error":".."},
// {"message":..}, a list of those), else the body's first line; cut to a few hundred bytes.
std::string provider_failure_text(long status, std::string_view body);

// The values of the call's credential headers (the token of "Authorization: Bearer <token>").
std::vector<std::string> call_secrets(const ProviderCall& call);

// Posts `body` and reads the whole answer as JSON.
std::expected<Json, CompletionError> send_for_json(const ProviderCall& call, const Json& body, CancelToken token);

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // One complete frame: an event-stream event, or a JSON line in `event.data`.
  virtual void on_event(const SseEvent& event, std::deque<Outcome>& out) = 0;
  // The body ended cleanly (or the decoder reported done()).
  virtual void on_end(std::deque<Outcome>& out) = 0;
  // A terminal frame was seen; nothing after it is read.
  virtual bool done() const { return false; }
  // The dialect's own end of an answer has arrived (a finish reason, "[DONE]", message_stop,
  // ...), or the provider reported its failure inside the stream. A body that ends before
  // this was cut off, however cleanly its connection closed.
  virtual bool finished() const { return done(); }
  // That end as the dialect names it, for the error of a stream that ended without it.
  virtual std::string_view end_marker() const = 0;
};

// The error of a body that ended before its dialect's end: the answer is incomplete.
CompletionError cut_stream_error(std::string_view end_marker);

enum class Framing { EventStream, JsonLines };

// Where a framed stream's bytes come from: the HTTP response, or memory when replaying.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Appends the next bytes to `out`; false once the body has ended cleanly.
  virtual std::expected<bool, CompletionError> read(std::string& out) = 0;
};

std::unique_ptr<CompletionStream> make_framed_stream(std::unique_ptr<ByteSource> source, Framing framing,
                                                     std::unique_ptr<StreamDecoder> decoder);
std::unique_ptr<CompletionStream> make_framed_stream(std::unique_ptr<HttpStream> http, Framing framing,
                                                     std::unique_ptr<StreamDecoder> decoder);

// Parses JSON; the error text says where it broke.
std::expected<Json, std::string> parse_json(std::string_view text);

// A streamed frame's data as a JSON object. Anything else queues a JSON error (the parser's
// text, or "<what> is not a JSON object") and gives nothing; the stream goes on.
std::optional<Json> frame_object(std::string_view data, std::string_view what, std::deque<Outcome>& out);

// Merges the keys of an object of additional parameters into the body (later keys win).
void merge_params(Json& body, const std::optional<Json>& params);

// Makes room in an object for the members a body gets, so that adding one never moves the
// others: an ordered object's members have const keys, so growing it copies every member
// (the whole history and every tool schema) rather than moving it.
void reserve_members(Json& object, std::size_t members = 32);

// Assembles tool calls from streamed fragments, keyed by the provider's index.
class ToolCallAssembler {
 public:
  // Adds one fragment. A fragment with a new id at an index whose call already has
  // arguments starts a new call (some servers put every call at index 0).
  void add(std::int64_t index, const std::optional<std::string>& id, const std::optional<std::string>& name,
           std::string_view arguments_piece);
  // The finished calls in order; arguments that do not parse stay as a JSON string.
  std::vector<ToolCall> finish();
  bool empty() const { return calls_.empty(); }

 private:
  struct Partial {
    std::int64_t index;
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::vector<Partial> calls_;
};

// The image as base64 text: base64 sources as they are, raw bytes encoded; none for URLs.
std::optional<std::string> image_base64(const Image& image);

// A base64 (or raw) image as a data URL ("data:<mime>;base64,<data>", PNG when no type is known);
// other sources as their text.
std::string image_data_url(const Image& image);

// The text parts of a tool result joined with "\n"; false in `has_image` tells the caller
// whether an image part was present.
std::string tool_result_text(const ToolResult& result, bool& has_image);

// A reasoning part with text and, where the provider gave one, its signature.
Reasoning make_reasoning(std::string text, std::optional<std::string> signature = std::nullopt);

// Arguments text of a tool call as a JSON value: "" gives {}, invalid JSON a JSON string.
Json arguments_value(std::string_view text);

}  // namespace qm::providers
