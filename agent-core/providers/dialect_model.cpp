#include "agent-core/providers/dialect_model.h"

#include "agent-core/providers/wire.h"

namespace qm::providers {

std::string DialectModel::endpoint_url() const { return dialect_->url(false); }

std::expected<Json, CompletionError> DialectModel::request_body(const CompletionRequest& request, bool stream) const {
  return dialect_->body(request, stream);
}

Pending<CompletionResult> DialectModel::completion(CompletionRequest request, CancelToken token) const {
  return Pending<CompletionResult>([dialect = dialect_, request = std::move(request), token]() -> CompletionResult {
    auto body = dialect->body(request, false);
    if (!body) return std::unexpected(body.error());
    auto raw = send_for_json(dialect->call(false), *body, token);
    if (!raw) return std::unexpected(raw.error());
    return dialect->decode(std::move(*raw));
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
