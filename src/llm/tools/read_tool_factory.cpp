#include "src/llm/tools/read_tool_factory.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <charconv>

#include "agent-core/judgment/permission/linked_files.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/read/read_tool.h"
#include "platform/crypto/base64.h"
#include "src/llm/agent_builder.h"
#include "src/llm/llm.h"
#include "src/llm/references.h"

namespace qm::llm {

namespace {

// The conversation's resolver behind the read tool's reference handle.
class ReferenceLookupOver final : public agent::read::ReferenceLookup {
 public:
  explicit ReferenceLookupOver(std::shared_ptr<const ReferenceResolver> r) : r_(std::move(r)) {}
  std::expected<std::filesystem::path, std::string> resolve(const std::string& reference) const override {
    return r_->resolve_reference(reference);
  }

 private:
  std::shared_ptr<const ReferenceResolver> r_;
};

const char* reason_phrase(long code) {
  switch (code) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

struct Transfer {
  std::string body;
  std::optional<std::uint64_t> declared;  // Content-Length of the last response head
  bool declared_too_large = false;
  bool too_large = false;
  const rt::CancellationToken* cancel = nullptr;
};

// Keeps the declared length of the final response (each redirect starts a new head).
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) t->declared.reset();
  constexpr std::string_view key = "content-length:";
  if (line.size() > key.size()) {
    std::string head(line.substr(0, key.size()));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == key) {
      std::uint64_t v = 0;
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
      if (r.ec == std::errc()) t->declared = v;
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->body.empty() && t->declared && *t->declared > kUrlSourceLimit) {
    t->declared_too_large = true;
    return 0;
  }
  if (t->body.empty() && t->declared) t->body.reserve(static_cast<std::size_t>(*t->declared));
  if (t->body.size() + len > kUrlSourceLimit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->is_cancelled() ? 1 : 0;
}

}  // namespace

std::expected<std::string, std::string> ImageQuestioner::ask_about_image(std::string bytes, std::string mime_type,
                                                                         std::string question,
                                                                         const rt::CancellationToken& cancel) const {
  ModelMessage system{"system", kImageQuestionSystemPrompt, {}, {}, {}, {}, {}, {}};
  ModelMessage user{"user", std::move(question), {}, {}, {}, {}, {}, {}};
  user.images.push_back({crypto::base64_encode(bytes), std::move(mime_type)});
  const rt::CancellationToken limited = cancel.child(rt::deadline_in(time_limit_));
  auto r = run_one_shot_completion(model_, {system, user}, limited);
  if (cancel.is_cancelled()) return std::unexpected(std::string("the image question was stopped"));
  if (limited.timed_out() && (!r || limited.is_cancelled()))
    return std::unexpected(fmt::format("the vision model did not answer within {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(time_limit_).count()));
  if (!r) return std::unexpected(r.error());
  return std::move(r->content);
}

std::expected<agent::read::FetchedUrl, std::string> ReadUrlFetcher::fetch(const std::string& url,
                                                                          const rt::CancellationToken& cancel) const {
  CURLU* parsed = curl_url();
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed_guard(parsed, curl_url_cleanup);
  if (CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return std::unexpected(fmt::format("Invalid URL: {}", curl_url_strerror(uc)));
  char* scheme = nullptr;
  curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  if (s != "http" && s != "https") return std::unexpected("Unsupported URL scheme: " + s);

  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("HTTP request failed: could not start the HTTP client"));
  std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);
  Transfer t;
  t.cancel = &cancel;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: image/*, text/*, application/json, application/xml, */*");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_guard(headers, curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_CURLU, parsed);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Quillmere/1.0)");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects stay on http and https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if ((status >= 200 && status <= 299) && t.declared_too_large)
    return std::unexpected(fmt::format("Response exceeds the {} byte source limit (declared {} bytes)", kUrlSourceLimit,
                                       *t.declared));
  if ((status >= 200 && status <= 299) && t.too_large) return std::unexpected(fmt::format("Response exceeds the {} byte source limit", kUrlSourceLimit));
  if (rc != CURLE_OK && status == 0) return std::unexpected(fmt::format("HTTP request failed: {}", curl_easy_strerror(rc)));
  if (status < 200 || status > 299) return std::unexpected(fmt::format("HTTP error: {} {}", status, reason_phrase(status)));
  if (rc != CURLE_OK) return std::unexpected(fmt::format("Failed to read response body: {}", curl_easy_strerror(rc)));
  agent::read::FetchedUrl out;
  out.body = std::move(t.body);
  char* ct = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) {
    std::string_view v = ct;
    bool clean = std::all_of(v.begin(), v.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u == '\t' || (u >= 32 && u <= 126);
    });
    if (clean) out.content_type = v;
  }
  char* final_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
  out.url = final_url ? final_url : url;
  return out;
}

agent::ToolHandle build_read_tool(const AgentConfig& config) {
  agent::read::ReadToolOptions o;
  o.workspace = config.project_root;
  o.vision = config.vision_service;
  o.model_supports_vision = config.model_accepts_images;
  o.url_fetcher = config.url_fetcher;
  // Sensitive files (keys, credentials, the application's own data) are refused by the path
  // policy before anything is read.
  o.block_reason = [](const std::string& path, const std::optional<std::filesystem::path>&) {
    return permission::read_block_reason(path);
  };
  // ...and so is another name (hard link) of such a file, judged by the opened file's identity.
  o.linked_block = permission::linked_read_block;
  if (config.reference_resolver) o.references = std::make_shared<ReferenceLookupOver>(config.reference_resolver);
  return std::make_shared<agent::read::ReadTool>(std::move(o));
}

}  // namespace qm::llm
