#include "agent-core/providers/dialect_model.h"

#include "agent-core/providers/wire.h"
#include "platform/json/write.h"

namespace qm::providers {

std::string DialectModel::endpoint_url() const { return dialect_->url(false); }

std::expected<Json, CompletionError> DialectModel::request_body(const CompletionRequest& request, bool stream) const {
  return dialect_->body(request, stream);
}

namespace {

// The boundary of every dialect's whole answer: whatever the decoder cannot read becomes a
// JSON error, never an exception that reaches the caller.
CompletionResult decode_checked(const Dialect& dialect, Json raw) {
  try {
    return dialect.decode(std::move(raw));
  } catch (const std::exception& e) {
    return std::unexpected(CompletionError::json(e.what()));
  }
}

// A request's tool schemas are the largest part of its body and the same in every step of a
// run. The body is built with a placeholder for each schema, and the body's text is written
// with the schemas where the placeholders are: the bytes dump() would write of the body with
// the schemas in it, without copying them into the body first.
class SplicedSchemas {
 public:
  // Puts placeholders into `request` and keeps its own tools.
  explicit SplicedSchemas(CompletionRequest& request) : tools_(std::move(request.tools)) {
    std::vector<ToolDefinition> stand_ins;
    stand_ins.reserve(tools_.size());
    schemas_.reserve(tools_.size());
    for (const ToolDefinition& t : tools_) {
      stand_ins.push_back({t.name, t.description, qm::json::placeholder(schemas_.size())});
      schemas_.push_back(&*t.parameters);
    }
    request.tools = std::move(stand_ins);
  }

  std::string text(const Json& body) const { return qm::json::dump_fast(body, schemas_); }

 private:
  ToolDefinitions tools_;
  std::vector<const Json*> schemas_;
};

std::expected<std::string, CompletionError> body_text(const Dialect& dialect, CompletionRequest& request, bool stream) {
  const SplicedSchemas schemas(request);
  auto body = dialect.body(request, stream);
  if (!body) return std::unexpected(body.error());
  return schemas.text(*body);
}

}  // namespace

std::expected<std::string, CompletionError> DialectModel::request_text(CompletionRequest request, bool stream) const {
  return body_text(*dialect_, request, stream);
}

CompletionResult DialectModel::decode_answer(Json raw) const { return decode_checked(*dialect_, std::move(raw)); }

std::unique_ptr<CompletionStream> DialectModel::read_stream(std::unique_ptr<ByteSource> source) const {
  return make_framed_stream(std::move(source), dialect_->framing(), dialect_->stream_decoder());
}

Pending<CompletionResult> DialectModel::completion(CompletionRequest request, CancelToken token) const {
  return Pending<CompletionResult>([dialect = dialect_, request = std::move(request), token]() -> CompletionResult {
    auto body = dialect->body(request, false);
    if (!body) return std::unexpected(body.error());
    auto raw = send_for_json(dialect->call(false), *body, token);
    if (!raw) return std::unexpected(raw.error());
    return decode_checked(*dialect, std::move(*raw));
  });
}

Pending<StreamResult> DialectModel::stream(CompletionRequest request, CancelToken token) const {
  return Pending<StreamResult>([dialect = dialect_, request = std::move(request), token]() mutable -> StreamResult {
    auto body = body_text(*dialect, request, true);
    if (!body) return std::unexpected(body.error());
    auto http = send_request(dialect->call(true), std::move(*body), token);
    if (!http) return std::unexpected(http.error());
    return make_framed_stream(std::move(*http), dialect->framing(), dialect->stream_decoder());
  });
}

}  // namespace qm::providers
