#include "agent-core/providers/dialect_model.h"

#include "agent-core/providers/wire.h"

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

}  // namespace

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
  return Pending<StreamResult>([dialect = dialect_, request = std::move(request), token]() -> StreamResult {
    auto body = dialect->body(request, true);
    if (!body) return std::unexpected(body.error());
    auto http = send_request(dialect->call(true), *body, token);
    if (!http) return std::unexpected(http.error());
    return make_framed_stream(std::move(*http), dialect->framing(), dialect->stream_decoder());
  });
}

}  // namespace qm::providers
