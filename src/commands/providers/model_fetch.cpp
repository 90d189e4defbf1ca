/*
 * Fetches the model lists of several provider services and brings them into one common list type.
 * A handler settles the key, registers key and address as secrets and calls the fetcher of the
 * same name; that one builds the URL, sends it through http_get, hands a non-2xx status to refused
 * and decodes the rest. The secrets must be registered before the fetch, because error texts are
 * masked by the values known at that moment. Failures at each stage are thrown as CommandError, so
 * a fetcher returns either a list or nothing.
 */
#include "src/commands/providers/model_fetch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <stop_token>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/http.h"
#include "platform/json/strict.h"
#include "platform/secrets/registry.h"
#include "platform/secrets/redact.h"
#include "platform/runtime/jobs.h"
#include "platform/text/hex.h"
#include "src/commands/providers/request_inputs.h"
#include "src/llm/models.h"

namespace qm::commands::providers {
namespace {

// ---- the services' answers ------------------------------------------------------------------

struct OpenAIModelRecord {
  static constexpr std::string_view json_name = "OpenAIModel";
  std::string id;
  static OpenAIModelRecord read_json(json::Record& r) { return {r.req<std::string>("id")}; }
};

struct OpenAIModelsResponse {
  static constexpr std::string_view json_name = "OpenAIModelsResponse";
  std::vector<OpenAIModelRecord> data;
  static OpenAIModelsResponse read_json(json::Record& r) {
    return {r.req<std::vector<OpenAIModelRecord>>("data")};
  }
};

// Prices arrive as text and stay text here; fetch_openrouter_models converts them with
// parse_price, so an odd price does not make the whole answer undecodable.
struct OpenRouterPricing {
  static constexpr std::string_view json_name = "OpenRouterPricing";
  std::optional<std::string> prompt;
  std::optional<std::string> completion;
  static OpenRouterPricing read_json(json::Record& r) {
    OpenRouterPricing p;
    p.prompt = r.opt<std::string>("prompt");
    p.completion = r.opt<std::string>("completion");
    return p;
  }
};

struct OpenRouterModelRecord {
  static constexpr std::string_view json_name = "OpenRouterModel";
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::int64_t> context_length;
  std::optional<OpenRouterPricing> pricing;
  static OpenRouterModelRecord read_json(json::Record& r) {
    OpenRouterModelRecord m;
    m.id = r.req<std::string>("id");
    m.name = r.req<std::string>("name");
    m.description = r.opt<std::string>("description");
    m.context_length = r.opt<std::int64_t>("context_length");
    m.pricing = r.opt<OpenRouterPricing>("pricing");
    return m;
  }
};

struct OpenRouterModelsResponse {
  static constexpr std::string_view json_name = "OpenRouterModelsResponse";
  std::vector<OpenRouterModelRecord> data;
  static OpenRouterModelsResponse read_json(json::Record& r) {
    return {r.req<std::vector<OpenRouterModelRecord>>("data")};
  }
};

struct AnthropicModelRecord {
  static constexpr std::string_view json_name = "AnthropicModel";
  std::string id;
  // Optional, so a model without a display name is still listed.
  std::optional<std::string> display_name;
  static AnthropicModelRecord read_json(json::Record& r) {
    AnthropicModelRecord m;
    m.id = r.req<std::string>("id");
    m.display_name = r.opt<std::string>("display_name");
    return m;
  }
};

// has_more and last_id drive the paging loop in fetch_anthropic_models. An answer without has_more
// counts as the last page.
struct AnthropicModelsResponse {
  static constexpr std::string_view json_name = "AnthropicModelsResponse";
  std::vector<AnthropicModelRecord> data;
  bool has_more = false;
  std::optional<std::string> last_id;
  static AnthropicModelsResponse read_json(json::Record& r) {
    AnthropicModelsResponse x;
    x.data = r.req<std::vector<AnthropicModelRecord>>("data");
    x.has_more = r.or_default<bool>("has_more", false);
    x.last_id = r.opt<std::string>("last_id");
    return x;
  }
};

// ---- one GET --------------------------------------------------------------------------------

struct Reply {
  long status = 0;
  std::string body;
  bool body_ok = true;  // false when a success body could not be read whole within the cap
  bool success() const { return status >= 200 && status <= 299; }
};

using Fail = commands::CommandError;

bool absolute_http_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) {
      const char c = url[scheme.size()];
      return c != '/' && c != '?' && c != '#' && c != ' ';
    }
  }
  return false;
}

// Sends the request and reads the body under one stop token. It throws only when the stream cannot
// be opened; a refusal status or an unreadable body is recorded in the Reply for the caller to
// judge.
Reply get_once(const std::string& url, std::vector<qm::providers::Header> headers, std::stop_token stop) {
  qm::providers::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = std::move(headers);
  auto stream = qm::providers::HttpStream::open(qm::providers::build_http_client(), std::move(request), stop);
  if (!stream) throw Fail("error sending request for url (" + net::redact_url(url) + ")");
  Reply reply;
  reply.status = (*stream)->status();
  if (reply.success()) {
    // An oversized or broken success body is marked, not thrown, so that http_get can first check
    // whether the time limit was the cause.
    auto body = (*stream)->read_all(kModelListMaxBody, false);
    if (body) reply.body = std::move(*body);
    else reply.body_ok = false;
  } else {
    // Only shown in the error text; what arrived within the cap is enough.
    auto body = (*stream)->read_all(64 * 1024, true);
    if (body) reply.body = std::move(*body);
  }
  return reply;
}

// A GET with the client's default headers and `headers`, bounded by the time limit: a deadline
// on the request's token (a child of the application's, which exit cancels) ends it where it
// is.
Reply http_get(const std::string& url, std::vector<qm::providers::Header> headers) {
  // The address and headers are checked before a client is built, so a malformed one fails without
  // any traffic. check_header answers with something true when it objects.
  if (!absolute_http_url(url)) throw Fail("builder error");
  for (const auto& h : headers)
    if (qm::providers::check_header(h.name, h.value)) throw Fail("builder error");

  // One deadline covers both opening the stream and reading the body; it is not restarted between
  // the two.
  const rt::CancellationToken token = rt::app_jobs().token().child(rt::deadline_in(model_list_time_limit()));
  const Fail cut_off("error sending request for url (" + net::redact_url(url) + ")");
  Reply reply;
  try {
    reply = get_once(url, std::move(headers), token.stop_token());
  } catch (const Fail&) {
    // Cancellation can surface as whatever error the interrupted step raised, so the token is
    // asked first. If it is cancelled, the uniform cut_off text replaces that error; otherwise the
    // original error goes on.
    if (token.is_cancelled()) throw cut_off;
    throw;
  } catch (const std::exception& e) {
    if (token.is_cancelled()) throw cut_off;
    // Other exceptions are converted, so callers have to deal with CommandError alone.
    throw Fail(e.what());
  }
  // A reply that the limit cut short is no reply.
  if (token.is_cancelled()) throw cut_off;
  return reply;
}

template <class T>
T decode(const Reply& reply) {
  // The mark is tested before parsing, since the body is empty when reading failed. Both cases
  // give the same short text, which leaves out the parser's details.
  if (!reply.body_ok) throw Fail("error decoding response body");
  try {
    return json::read_text<T>(reply.body);
  } catch (const std::exception&) {
    throw Fail("error decoding response body");
  }
}

// The service's body may quote the request (its key header, its address): it is shown with
// every secret the process knows masked by value, and every address by its shape.
[[noreturn]] void refused(const Reply& reply, const std::string& what) {
  // Does not return, so fetchers can decode straight after the status check. A 401 from OpenAI
  // begins "[HTTP 401] Failed to fetch OpenAI models: ".
  throw Fail("[HTTP " + std::to_string(reply.status) + "] Failed to fetch " + what +
             " models: " + net::redact_text(reply.body));
}

std::vector<llm::OpenAIModel> openai_ids(const OpenAIModelsResponse& r) {
  std::vector<llm::OpenAIModel> out;
  out.reserve(r.data.size());
  for (const auto& m : r.data) out.push_back({m.id});
  return out;
}

// No key (a keyless server) is no credential header rather than an empty one.
std::vector<qm::providers::Header> bearer(const std::string& key) {
  if (key.empty()) return {};
  return {{"Authorization", "Bearer " + key}};
}

// application/x-www-form-urlencoded
std::string form_encode(std::string_view text) { return text::form_urlencode(text); }

// The list URL with the page's query pairs after any query it already has.
std::string anthropic_page_url(const std::string& list_url, const std::optional<std::string>& cursor) {
  if (list_url.find("://") == std::string::npos) throw Fail("relative URL without a base");
  if (!absolute_http_url(list_url)) throw Fail("invalid URL: " + net::redact_url(list_url));
  std::string base = list_url, fragment;
  // A query must stand before the fragment, so the fragment is set aside here and put back at the
  // end.
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  std::string pairs = "limit=1000";
  if (cursor) pairs += "&after_id=" + form_encode(*cursor);
  const auto q = base.find('?');
  if (q == std::string::npos) base += '?';
  else if (q + 1 != base.size() && !base.ends_with('&')) base += '&';
  return base + pairs + fragment;
}

}  // namespace

std::chrono::milliseconds model_list_time_limit() {
  static const std::chrono::milliseconds limit =
      time_limit_from_env("QUILLMERE_TEST_MODEL_LIST_LIMIT_MS", std::chrono::seconds(30));
  return limit;
}

std::string join_path(const std::string& base_url, std::string_view path) {
  return base_url + (base_url.ends_with('/') ? std::string(path) : "/" + std::string(path));
}

std::optional<double> parse_price(std::string_view text) {
  // std::from_chars does not take a leading plus, so one is removed. "+-1" keeps its plus and
  // therefore fails, where stripping it would have let -1 through.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "+1e-6" gives 0.000001, while "0.5 USD" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The public address stands in only when no base is given at all; an empty string counts as given
// and fails as a bad address.
ModelInfoList fetch_openai_models(const std::string& api_key, const std::optional<std::string>& base_url) {
  auto reply = http_get(join_path(base_url.value_or(std::string(kOpenAIPublicBase)), "models"), bearer(api_key));
  if (!reply.success()) refused(reply, "OpenAI");
  return llm::shape_openai_models(openai_ids(decode<OpenAIModelsResponse>(reply)));
}

// For services that answer in OpenAI's list format. The base is required, and the provider type
// serves only as the name in a refusal's text.
ModelInfoList fetch_provider_models(const std::string& provider_type, const std::string& api_key,
                                    const std::string& base_url) {
  auto reply = http_get(join_path(base_url, "models"), bearer(api_key));
  if (!reply.success()) refused(reply, provider_type);
  return llm::shape_compatible_models(openai_ids(decode<OpenAIModelsResponse>(reply)));
}

ModelInfoList fetch_openrouter_models(const std::string& api_key, const std::optional<std::string>& base_url) {
  auto reply =
      http_get(join_path(base_url.value_or(std::string(kOpenRouterPublicBase)), "models"), bearer(api_key));
  if (!reply.success()) refused(reply, "OpenRouter");
  auto parsed = decode<OpenRouterModelsResponse>(reply);
  ModelInfoList out;
  out.reserve(parsed.data.size());
  for (auto& m : parsed.data) {
    llm::ModelListEntry e;
    e.id = std::move(m.id);
    e.name = std::move(m.name);
    e.description = std::move(m.description);
    e.context_length = m.context_length;
    // An entry with a pricing object keeps one even if neither price parses; the unreadable prices
    // are simply left empty. No pricing object leaves e.pricing unset.
    if (m.pricing) {
      llm::ModelPricing p;
      if (m.pricing->prompt) p.prompt = parse_price(*m.pricing->prompt);
      if (m.pricing->completion) p.completion = parse_price(*m.pricing->completion);
      e.pricing = p;
    }
    out.push_back(std::move(e));
  }
  return out;
}

ModelInfoList fetch_ollama_models(const std::string& base_url) {
  // Sent without a credential header, and to "api/tags" instead of the "models" path the
  // OpenAI-style lists use.
  auto reply = http_get(join_path(base_url, "api/tags"), {});
  if (!reply.success()) refused(reply, "Ollama");
  return llm::shape_ollama_models(decode<llm::OllamaModelsResponse>(reply).models);
}

ModelInfoList fetch_anthropic_models(const std::string& api_key, const std::optional<std::string>& base_url) {
  // At 1000 models asked for per page, 20 pages request up to 20,000. Reaching the limit is no
  // error: the models gathered so far are returned.
  constexpr int kPageLimit = 20;
  const std::string list_url =
      llm::anthropic_models_url(base_url ? std::optional<std::string_view>(*base_url) : std::nullopt);
  std::vector<qm::providers::Header> headers = {{"anthropic-version", "2023-06-01"}};
  // An empty key leaves the header out altogether, as bearer does for the other services.
  if (!api_key.empty()) headers.insert(headers.begin(), {"x-api-key", api_key});
  ModelInfoList out;
  std::optional<std::string> cursor;
  for (int page = 1; page <= kPageLimit; ++page) {
    // Each page is its own http_get with a fresh deadline, so the time limit bounds a page and not
    // the whole listing: 20 pages at 30 s may take 10 minutes. The headers are copied in, which
    // keeps them for the next round.
    auto reply = http_get(anthropic_page_url(list_url, cursor), headers);
    // A refusal on a later page throws away the pages already gathered, so a partial list is not
    // passed off as an answer to a failed request.
    if (!reply.success()) refused(reply, "Anthropic");
    auto parsed = decode<AnthropicModelsResponse>(reply);
    std::vector<llm::AnthropicModel> models;
    models.reserve(parsed.data.size());
    for (auto& m : parsed.data) models.push_back({std::move(m.id), std::move(m.display_name)});
    for (auto& e : llm::shape_anthropic_models(models)) out.push_back(std::move(e));
    // A service that repeats its cursor would page for ever; the page limit bounds the rest.
    if (!parsed.has_more || !parsed.last_id || parsed.last_id == cursor) break;
    // The last id becomes the next page's after_id: with "m7" here, the next request asks for what
    // follows "m7". The first page has no cursor and sends only the limit.
    cursor = std::move(parsed.last_id);
  }
  return out;
}

namespace ipc {
namespace {
// The key and the address as the call gives them are secrets by value from here on, whatever
// text brings them back (a service's refusal, a URL the client cannot take).
std::string known(std::string key, const std::optional<std::string>& base_url) {
  // Must run before the fetch. The key is returned unchanged so that the call can wrap the lookup.
  log::remember_secret(key);
  if (base_url) net::remember_url_secrets(*base_url, log::SecretSource::Stored);
  return key;
}

ordered_json list_json(const ModelInfoList& list) {
  // Created as an array, so an empty list is answered as [] and not as null.
  ordered_json out = ordered_json::array();
  for (const auto& e : list) out.push_back(e.to_json());
  return out;
}
}  // namespace

ordered_json fetch_openai_models(commands::Call& call) {
  auto base = call.opt_arg<std::string>("baseUrl");
  // The base is read first because the key lookup depends on it. When the lookup yields no key,
  // the empty string stands in, and the request then carries no Authorization header.
  auto key = known(stored_key_for(call, "openai", base, call.arg<std::string>("apiKey")).value_or(""), base);
  return list_json(providers::fetch_openai_models(key, base));
}

ordered_json fetch_openrouter_models(commands::Call& call) {
  auto base = call.opt_arg<std::string>("baseUrl");
  auto key = known(stored_key_for(call, "openrouter", base, call.arg<std::string>("apiKey")).value_or(""), base);
  return list_json(providers::fetch_openrouter_models(key, base));
}

ordered_json fetch_anthropic_models(commands::Call& call) {
  auto base = call.opt_arg<std::string>("baseUrl");
  // Here an empty key means that no x-api-key header is sent.
  auto key = known(stored_key_for(call, "anthropic", base, call.arg<std::string>("apiKey")).value_or(""), base);
  return list_json(providers::fetch_anthropic_models(key, base));
}

ordered_json fetch_ollama_models(commands::Call& call) {
  auto base = call.arg<std::string>("baseUrl");
  // There is no key to register, but the address may itself carry credentials, so it is registered
  // before the fetch.
  net::remember_url_secrets(base, log::SecretSource::Stored);
  return list_json(providers::fetch_ollama_models(base));
}

ordered_json fetch_provider_models(commands::Call& call) {
  auto type = call.arg<std::string>("providerType");
  auto base = call.arg<std::string>("baseUrl");
  // The provider type comes from the call, so the key is looked up under that type and not a fixed
  // name as in the handlers above.
  auto key = known(stored_key_for(call, type, base, call.arg<std::string>("apiKey")).value_or(""), base);
  return list_json(providers::fetch_provider_models(type, key, base));
}

}  // namespace ipc
}  // namespace qm::commands::providers
