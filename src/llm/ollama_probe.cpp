#include "src/llm/ollama_probe.h"

#include <stop_token>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/http.h"
#include "platform/json/strict.h"
#include "platform/secrets/redact.h"

namespace qm::llm {
namespace {

// Bodies larger than this are not a model list.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

struct HttpResult {
  long status = 0;
  std::string body;
};

using Answer = std::expected<HttpResult, std::string>;

// One GET through the shared provider client (its product headers included), ended when
// `stop` is requested however far it got.
Answer get_once(const std::string& url, std::stop_token stop) {
  providers::HttpRequest request;
  request.method = "GET";
  request.url = url;
  auto stream = providers::HttpStream::open(providers::build_http_client(), std::move(request), stop);
  if (!stream) {
    if (stream.error().kind == providers::CompletionError::Kind::Cancelled)
      return std::unexpected(std::string("cancelled"));
    return std::unexpected(stream.error().display());
  }
  HttpResult result;
  result.status = (*stream)->status();
  auto body = (*stream)->read_all(kMaxBody, /*keep_partial=*/result.status < 200 || result.status > 299);
  if (!body) return std::unexpected(body.error().display());
  result.body = std::move(*body);
  return result;
}

// The request runs here under a child of `cancel` (exit) whose deadline is the time limit; a
// request that either ends is cut off where it is.
Answer http_get(const std::string& url, std::chrono::milliseconds limit,
                const rt::CancellationToken& cancel) {
  const rt::CancellationToken token = cancel.child(rt::deadline_in(limit));
  Answer got = get_once(url, token.stop_token());
  if (!token.is_cancelled()) return got;
  if (cancel.is_cancelled())
    return std::unexpected("error sending request for url (" + net::redact_url(url) + "): cancelled, the application is exiting");
  return std::unexpected("error sending request for url (" + net::redact_url(url) + "): no answer within " +
                         std::to_string(limit.count()) + " ms");
}

}  // namespace

std::string ollama_tags_url(std::string_view base_url) {
  std::string url(base_url);
  url += base_url.ends_with('/') ? "api/tags" : "/api/tags";
  return url;
}

OllamaModelList fetch_ollama_model_list(std::string_view base_url, std::chrono::milliseconds limit,
                                        const rt::CancellationToken& cancel) {
  auto response = http_get(ollama_tags_url(base_url), limit, cancel);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("[HTTP " + std::to_string(response->status) +
                           "] Failed to fetch Ollama models: " + response->body);
  }
  try {
    auto parsed = json::read_text<OllamaModelsResponse>(response->body);
    return convert_ollama_models(parsed.models);
  } catch (const json::Error& e) {
    return std::unexpected(std::string("error decoding response body: ") + e.what());
  }
}

}  // namespace qm::llm
