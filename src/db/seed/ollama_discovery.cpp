#include "src/db/seed/ollama_discovery.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "platform/json/strict.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/db/core/db.h"

namespace qm::seed {
namespace {

// Bodies larger than this are not a model list.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, size * n);
  return size * n;
}

struct HttpResult {
  long status = 0;
  std::string body;
};

std::expected<HttpResult, std::string> http_get(const std::string& url, std::chrono::milliseconds limit) {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot create an HTTP client"));
  HttpResult result;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "X-Title: Quillmere");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Quillmere/0.1");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    std::string cause = error[0] ? error : curl_easy_strerror(rc);
    return std::unexpected("error sending request for url (" + url + "): " + cause);
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace

std::string ollama_tags_url(std::string_view base_url) {
  std::string url(base_url);
  url += base_url.ends_with('/') ? "api/tags" : "/api/tags";
  return url;
}

std::expected<std::vector<llm::ModelListEntry>, std::string> fetch_ollama_model_list(
    std::string_view base_url, std::chrono::milliseconds limit) {
  auto response = http_get(ollama_tags_url(base_url), limit);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("[HTTP " + std::to_string(response->status) +
                           "] Failed to fetch Ollama models: " + response->body);
  }
  try {
    auto parsed = json::read_text<llm::OllamaModelsResponse>(response->body);
    return llm::convert_ollama_models(parsed.models);
  } catch (const json::Error& e) {
    return std::unexpected(std::string("error decoding response body: ") + e.what());
  }
}

ModelStep seed_ollama_models(db::Pool& pool, const catalog::Provider& provider, std::chrono::milliseconds limit) {
  for (const auto& m : catalog::load_models(pool)) {
    if (m.provider_id == provider.id) {
      spdlog::info("✅ [db] Models already exist for provider, skipping model seed");
      return ModelStep::Skipped;
    }
  }
  spdlog::info("🌱 [db] Checking for local Ollama models...");
  const std::string base = provider.base_url ? *provider.base_url : std::string(kDefaultOllamaBaseUrl);
  std::vector<llm::ModelListEntry> models;
  if (auto list = fetch_ollama_model_list(base, limit); !list) {
    spdlog::warn("⚠️  [db] Could not connect to local Ollama: {}", list.error());
  } else if (list->empty()) {
    spdlog::warn("⚠️  [db] No models found in local Ollama");
  } else {
    models = std::move(*list);
    spdlog::info("✅ [db] Found {} local Ollama models", models.size());
  }
  if (models.empty()) {
    spdlog::warn("⚠️  [db] Ollama not available, no models seeded. User will configure via onboarding.");
    return ModelStep::Done;
  }
  spdlog::info("🌱 [db] Creating models from local Ollama...");
  if (models.size() > 10) models.resize(10);
  for (const auto& entry : models) {
    catalog::CreateModelRequest req;
    req.name = entry.name;
    req.provider_id = provider.id;
    req.model_id = entry.id;
    req.description = entry.description;
    req.is_starred = false;
    catalog::Model model = catalog::create_or_restore_model(pool, req);
    spdlog::info("✅ [db] Created model: {}", model.name);
  }
  return ModelStep::Done;
}

}  // namespace qm::seed
