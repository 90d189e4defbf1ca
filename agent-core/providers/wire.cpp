/*
 * Takes a request from JSON to its answer: the body goes out with the call's headers, a status
 * outside 200 to 299 becomes a redacted error, and a good response can be read whole as JSON or
 * wrapped in a framed stream. That stream pulls bytes, cuts them into events or lines, lets the
 * dialect's decoder queue items and hands these out one by one. Helpers convert images, tool
 * results and argument text for the dialects, and the assembler gathers tool calls from pieces
 * until finish is called.
 */
#include "agent-core/providers/wire.h"

#include <algorithm>
#include <exception>

#include "platform/log/log.h"
#include "platform/secrets/registry.h"

#include "platform/crypto/base64.h"
#include "platform/json/capped.h"
#include "platform/json/write.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"

namespace qm::providers {

// Adds a slash only where the base lacks one: "base/" and "/chat" give "base/chat". An empty base
// gives a path with a leading slash.
std::string join_url(std::string_view base, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url(base);
  if (url.empty() || url.back() != '/') url.push_back('/');
  url.append(path);
  return url;
}

namespace {

// Longest provider message an error text quotes; the body itself stays on the error.
constexpr std::size_t kMaxProviderMessageBytes = 300;

// The limit counts bytes, so the cut moves back to a character boundary rather than split a
// character. The ellipsis comes on top of the limit.
std::string clipped(std::string_view text) {
  text = text::trim_ascii(text);
  if (text.size() <= kMaxProviderMessageBytes) return text::utf8_lossy(text);
  return text::utf8_lossy(text.substr(0, text::utf8_floor_boundary(text, kMaxProviderMessageBytes))) + "…";
}

// Looks from the most specific place outwards. An error object without a usable message falls
// through to the top-level message and detail.
std::optional<std::string> message_of(const Json& value) {
  if (value.is_array() && !value.empty()) return message_of(value[0]);  // Gemini streams errors as a list
  if (!value.is_object()) return std::nullopt;
  if (auto error = value.find("error"); error != value.end()) {
    if (error->is_string()) return error->get<std::string>();                  // Ollama
    if (error->is_object()) {
      if (auto m = string_field(*error, "message"); m && !m->empty()) return m;  // OpenAI, Anthropic, Gemini
    }
  }
  for (const char* key : {"message", "detail"})
    if (auto m = string_field(value, key); m && !m->empty()) return m;
  return std::nullopt;
}

bool is_credential_header(std::string_view name) { return qm::log::is_credential_name(name); }

}  // namespace

// A body that is not JSON, or is JSON without a known message, is quoted by its first line: status
// 502 with an HTML page gives "Provider answered 502: " and that page's first line.
std::string provider_failure_text(long status, std::string_view body) {
  std::string head = "Provider answered " + std::to_string(status);
  if (text::trim_ascii(body).empty()) return head + " with an empty body";
  if (auto parsed = parse_json(body)) {
    if (auto message = message_of(*parsed)) return head + ": " + clipped(*message);
  }
  std::string_view first = text::trim_ascii(body);
  first = first.substr(0, first.find_first_of("\r\n"));
  return head + ": " + clipped(first);
}

// An authorization value "Bearer abc" yields "abc"; one without a space is taken whole, as are the
// values of other credential headers.
std::vector<std::string> call_secrets(const ProviderCall& call) {
  std::vector<std::string> out;
  for (const Header& h : call.headers) {
    if (!is_credential_header(h.name)) continue;
    std::string_view value = text::trim_ascii(h.value);
    // "Bearer <token>": the scheme is no secret.
    if (text::ascii_lower(h.name) == "authorization")
      if (auto space = value.find(' '); space != std::string_view::npos) value = text::trim_ascii(value.substr(space));
    if (!value.empty()) out.emplace_back(value);
  }
  return out;
}

void redact_error(CompletionError& error, const std::vector<std::string>& secrets) {
  std::vector<std::string_view> views(secrets.begin(), secrets.end());
  error.message = qm::log::redact_secrets(error.message, views);
  error.body = qm::log::redact_secrets(error.body, views);
}

std::expected<std::unique_ptr<HttpStream>, CompletionError> send_request(const ProviderCall& call, const Json& body,
                                                                         CancelToken token) {
  // The same bytes dump() writes, without its byte-by-byte UTF-8 checks.
  return send_request(call, qm::json::dump_fast(body), token);
}

// Returns the stream unread on a 2xx status, so reading the answer is the caller's part. Each
// error that leaves here has passed through redact_error first.
std::expected<std::unique_ptr<HttpStream>, CompletionError> send_request(const ProviderCall& call, std::string body,
                                                                         CancelToken token) {
  // The call's credentials join the process's secrets as they are used, so that no log line
  // or error text of this call or any other shows them.
  const std::vector<std::string> secrets = call_secrets(call);
  for (const std::string& s : secrets) qm::log::remember_secret(s);
  HttpRequest request;
  request.url = call.url;
  request.headers = call.headers;
  request.body = std::move(body);
  auto stream = HttpStream::open(call.client, std::move(request), token.stop_token());
  if (!stream) {
    redact_error(stream.error(), secrets);
    return std::unexpected(std::move(stream.error()));
  }
  long status = (*stream)->status();
  if (status >= 200 && status < 300) return stream;
  qm::log::warn(kProvidersLogTarget, "provider returned an error response");
  // Keep as much of the error body as arrives, even when the connection breaks mid-way.
  auto text = (*stream)->read_all(kMaxErrorBodyBytes, true);
  if (!text) {
    redact_error(text.error(), secrets);
    return std::unexpected(std::move(text.error()));
  }
  // The status and the provider's own words, not its raw body: "Provider answered 500:
  // upstream exploded". The body stays on the error as it came (less any secret).
  CompletionError error = CompletionError::provider(provider_failure_text(status, *text));
  error.status = static_cast<int>(status);
  // The body moves only after the message above has been built from it. Redaction comes last so
  // that it covers both.
  error.body = std::move(*text);
  if (call.request_id_header) error.request_id = (*stream)->header(*call.request_id_header);
  redact_error(error, secrets);
  return std::unexpected(std::move(error));
}

std::expected<Json, CompletionError> send_for_json(const ProviderCall& call, const Json& body, CancelToken token) {
  auto stream = send_request(call, body, token);
  if (!stream) return std::unexpected(stream.error());
  // The flag that keeps a broken-off error body is off here, since part of an answer is no use as
  // JSON.
  auto text = (*stream)->read_all(kMaxResponseBytes, false);
  if (!text) return std::unexpected(text.error());
  auto json = parse_json(*text);
  if (!json) return std::unexpected(CompletionError::json(json.error()));
  return std::move(*json);
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return qm::json::parse_capped_ordered(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// When nothing is returned, the error is already queued in out, so the caller only has to leave
// this frame.
std::optional<Json> frame_object(std::string_view data, std::string_view what, std::deque<Outcome>& out) {
  auto parsed = parse_json(data);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  out.push_back(std::unexpected(
      CompletionError::json(parsed ? std::string(what) + " is not a JSON object" : std::move(parsed.error()))));
  return std::nullopt;
}

// ordered_json keeps its members in a vector, so reserving once spares regrowth while fields are
// added. get_ref would throw on another type, hence the test.
void reserve_members(Json& object, std::size_t members) {
  if (object.is_object()) object.get_ref<Json::object_t&>().reserve(members);
}

// Replaces whole top-level values without merging inside them: {"a":{"x":1}} with {"a":{"y":2}}
// gives {"a":{"y":2}}. A replaced key keeps its place and a new one goes to the end.
void merge_params(Json& body, const std::optional<Json>& params) {
  if (!params || !params->is_object()) return;
  for (auto it = params->begin(); it != params->end(); ++it) body[it.key()] = it.value();
}

void ToolCallAssembler::add(std::int64_t index, const std::optional<std::string>& id,
                            const std::optional<std::string>& name, std::string_view arguments_piece) {
  Partial* target = nullptr;
  // Newest first, because one index can hold several calls and a piece without an id belongs to
  // the latest.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->index == index) {
      target = &*it;
      break;
    }
  }
  // A different id under a used index starts another call: index 0 with "a", then index 0 with
  // "b", gives two calls. An id arriving late for a call that had none just fills it in.
  bool fresh_id = id && !id->empty() && target && !target->id.empty() && *id != target->id;
  if (!target || fresh_id) {
    calls_.push_back({index, "", "", ""});
    target = &calls_.back();
  }
  if (id && !id->empty()) target->id = *id;
  if (name) target->name += *name;
  target->arguments.append(arguments_piece);
}

std::optional<std::string> image_base64(const Image& image) {
  if (image.kind == ImageSourceKind::Base64) return image.data;
  if (image.kind == ImageSourceKind::Raw) return crypto::base64_encode(std::string_view(image.data));
  return std::nullopt;
}

// A source with no base64 form is passed on as it stands, which for a URL is the URL itself. A
// missing media type counts as PNG.
std::string image_data_url(const Image& image) {
  if (auto data = image_base64(image)) {
    std::string_view mime = image.media_type ? image_mime(*image.media_type) : "image/png";
    return "data:" + std::string(mime) + ";base64," + *data;
  }
  return image.data;
}

std::string tool_result_text(const ToolResult& result, bool& has_image) {
  std::string text;
  // Tells "no text yet" from "only empty text so far": the texts "" and "a" give a newline and
  // "a", which a test on text.empty() would lose.
  bool first = true;
  has_image = false;
  for (const ToolResultContent& c : result.content) {
    if (std::holds_alternative<Image>(c)) has_image = true;
    if (auto* t = std::get_if<Text>(&c)) {
      if (!first) text.push_back('\n');
      text += t->text;
      first = false;
    }
  }
  return text;
}

Reasoning make_reasoning(std::string text, std::optional<std::string> signature) {
  Reasoning r;
  r.text = std::move(text);
  r.signature = std::move(signature);
  return r;
}

// Blank text, as for a call without arguments, becomes an empty object. Text that does not parse,
// such as an object cut off midway, is kept as a JSON string so that its content is not lost.
Json arguments_value(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  auto parsed = parse_json(text);
  if (parsed) return *parsed;
  return Json(std::string(text));
}

// The sort must be stable, since add can open several calls under one index and these have to stay
// in arrival order. The list is cleared, so a second finish returns nothing until more pieces are
// added.
std::vector<ToolCall> ToolCallAssembler::finish() {
  std::vector<ToolCall> out;
  std::stable_sort(calls_.begin(), calls_.end(), [](const Partial& a, const Partial& b) { return a.index < b.index; });
  for (auto& c : calls_) {
    ToolCall call;
    call.id = c.id;
    call.name = c.name;
    call.arguments = arguments_value(c.arguments);
    out.push_back(std::move(call));
  }
  calls_.clear();
  return out;
}

CompletionError cut_stream_error(std::string_view end_marker) {
  return CompletionError::incomplete("the response stream ended before the provider finished the answer (no " +
                                     std::string(end_marker) + "); the reply is cut off");
}

namespace {

class HttpSource final : public ByteSource {
 public:
  explicit HttpSource(std::unique_ptr<HttpStream> http) : http_(std::move(http)) {}
  std::expected<bool, CompletionError> read(std::string& out) override { return http_->read(out); }

 private:
  std::unique_ptr<HttpStream> http_;
};

// Reads from the source only when next finds the queue empty, so the network is read no faster
// than the consumer asks. One chunk may yield several items or none.
class FramedStream final : public CompletionStream {
 public:
  FramedStream(std::unique_ptr<ByteSource> source, Framing framing, std::unique_ptr<StreamDecoder> decoder)
      : http_(std::move(source)), framing_(framing), decoder_(std::move(decoder)) {}

  // Queued items go out before the end shows, so an error or final item queued together with the
  // end still reaches the caller. After that, further calls return nothing.
  std::optional<Outcome> next() override {
    while (queue_.empty() && !ended_) pull();
    if (queue_.empty()) return std::nullopt;
    Outcome item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

 private:
  void pull() {
    chunk_.clear();
    auto more = http_->read(chunk_);
    if (!more) {
      queue_.push_back(std::unexpected(more.error()));
      finish_abruptly();
      return;
    }
    if (!*more) {
      // The last line may lack its newline. It is delivered before the finished test, since it can
      // be the very line that completes the answer.
      if (framing_ == Framing::JsonLines)
        lines_.finish([this](std::string_view line) { on_line(line); });
      // A body that ends before the dialect's end is an answer cut off, not a short one: the
      // decoder is not asked to close it (no half-assembled tool call, no final item).
      if (!decoder_->finished())
        queue_.push_back(std::unexpected(cut_stream_error(decoder_->end_marker())));
      else if (!decoder_->done())
        end_decoder();
      finish_abruptly();
      return;
    }
    bool ok = framing_ == Framing::EventStream
                  ? events_.feed(chunk_, [this](const SseEvent& e) { on_frame(e); })
                  : lines_.feed(chunk_, [this](std::string_view line) { on_line(line); });
    if (!ok) {
      queue_.push_back(std::unexpected(CompletionError::response(
          "stream frame larger than " + std::to_string(kMaxEventBytes) + " bytes; the stream was stopped")));
      finish_abruptly();
      return;
    }
    if (decoder_->done() && !ended_) {
      end_decoder();
      finish_abruptly();
    }
  }

  void on_frame(const SseEvent& e) {
    if (decoder_->done()) return;  // frames after the terminal one are not the answer's
    decode([&] { decoder_->on_event(e, queue_); });
  }

  // Wraps the line as an event so that decoders have one entry for both framings. Reusing the
  // member lets its buffer serve line after line.
  void on_line(std::string_view line) {
    if (decoder_->done()) return;
    line_event_.data.assign(line);
    decode([&] { decoder_->on_event(line_event_, queue_); });
  }

  void end_decoder() {
    decode([&] { decoder_->on_end(queue_); });
  }

  // The boundary of every dialect's stream: a frame the decoder cannot read becomes one JSON
  // error in place of whatever items it had queued for that frame, and the stream goes on.
  template <class F>
  void decode(F&& step) {
    // A count, not an iterator, as adding to a deque invalidates iterators. With two items
    // waiting, a step that queues one and then throws leaves those two and the error.
    std::size_t before = queue_.size();
    try {
      step();
    } catch (const std::exception& e) {
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(before), queue_.end());
      queue_.push_back(std::unexpected(CompletionError::json(e.what())));
    }
  }

  // Ends the stream and releases the connection at once.
  void finish_abruptly() {
    // pull must not run after this, as the source is gone; next checks the flag before calling it.
    ended_ = true;
    http_.reset();
  }

  std::unique_ptr<ByteSource> http_;
  Framing framing_;
  std::unique_ptr<StreamDecoder> decoder_;
  SseParser events_;
  NdjsonParser lines_;
  SseEvent line_event_;
  std::deque<Outcome> queue_;
  std::string chunk_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<CompletionStream> make_framed_stream(std::unique_ptr<ByteSource> source, Framing framing,
                                                     std::unique_ptr<StreamDecoder> decoder) {
  return std::make_unique<FramedStream>(std::move(source), framing, std::move(decoder));
}

// The wrapped source selects the overload above, so this does not call itself.
std::unique_ptr<CompletionStream> make_framed_stream(std::unique_ptr<HttpStream> http, Framing framing,
                                                     std::unique_ptr<StreamDecoder> decoder) {
  return make_framed_stream(std::make_unique<HttpSource>(std::move(http)), framing, std::move(decoder));
}

}  // namespace qm::providers
