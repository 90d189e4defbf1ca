#include "src/web_fetch/fetch.h"

#include "src/services/logger.h"
#include "src/web_fetch/extract.h"
#include "src/web_fetch/obscura.h"
#include "src/web_fetch/raw_fetch.h"
#include "src/web_fetch/tiers.h"

namespace qm::web_fetch {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::web_fetch";
constexpr std::size_t kEnoughText = 200;  // characters of extracted text that make a plain fetch enough

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Plain fetches of HTML that give almost no text are usually pages built by scripts.
bool too_little(const FetchedPage& page) {
  if (page.media_type != "text/html" && page.media_type != "application/xhtml+xml" && !page.media_type.empty())
    return false;
  auto extracted = extract_page(page);
  if (!extracted) return false;
  std::string_view t = extracted->text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return code_points(t) < kEnoughText;
}

// A refusal that no other tier may get round: the private-network rule (a tier that cannot
// apply it would go around it) and the source limit (another tier would read the same page
// again, and more of it).
bool ends_auto(const std::string& error) { return is_private_network_refusal(error) || is_size_refusal(error); }

std::expected<FetchedPage, std::string> fetch_auto(const std::string& url, const rt::CancellationToken& cancel) {
  auto plain = fetch_plain(url, cancel);
  if (plain && !too_little(*plain)) return plain;
  if (!plain && ends_auto(plain.error())) return plain;
  if (cancel.is_cancelled()) return plain ? plain : std::unexpected(plain.error());
  qm::log::debug(kTarget, "🌐 [web_fetch] Plain fetch {}, trying the next tier",
                 plain ? "gave too little text" : "failed");
  if (auto obscura = find_obscura_binary()) {
    auto r = fetch_with_obscura(*obscura, url, cancel);
    if (r || cancel.is_cancelled() || ends_auto(r.error())) return r;
  }
  // The hidden window tier exists only in the desktop window; headless, Auto passes over it.
  if (hidden_window_available()) {
    auto r = fetch_with_hidden_window(url, cancel);
    if (r || cancel.is_cancelled() || ends_auto(r.error())) return r;
  }
  if (auto browser = find_browser()) {
    auto r = fetch_with_browser(*browser, url, cancel);
    if (r || ends_auto(r.error())) return r;
  }
  // Thin, but the best there is; and when every tier failed, the plain request's cause says
  // most about the page (a status, a name that does not resolve).
  return plain;
}

}  // namespace

std::string_view tier_name(FetchTier tier) {
  switch (tier) {
    case FetchTier::Api: return "api";
    case FetchTier::Plain: return "plain";
    case FetchTier::Obscura: return "obscura";
    case FetchTier::WebView: return "webview";
    case FetchTier::Headless: return "headless";
  }
  return "plain";
}

std::expected<FetchedPage, std::string> fetch_page(const std::string& url, const FetchConfig& config,
                                                   const rt::CancellationToken& cancel) {
  // A browser would open a file: or data: address as readily as a web page.
  if (auto bad = web_url_error(url)) return std::unexpected(std::move(*bad));
  if (config.web_fetch_mode == WebFetchMode::Api) return fetch_with_reader(url, config.reader_service_key, cancel);
  switch (config.local_fetch_method) {
    case LocalFetchMethod::FetchOnly:
      return fetch_plain(url, cancel);
    case LocalFetchMethod::ObscuraOnly: {
      auto program = find_obscura_binary();
      if (!program)
        return std::unexpected(std::string(
            "The obscura fetch program was not found (set QUILLMERE_OBSCURA_PATH or put obscura on PATH)"));
      return fetch_with_obscura(*program, url, cancel);
    }
    case LocalFetchMethod::WebViewOnly:
      return fetch_with_hidden_window(url, cancel);
    case LocalFetchMethod::ChromeOnly: {
      auto browser = find_browser();
      if (!browser) return std::unexpected(std::string("No Chromium-family browser was found for headless fetching"));
      return fetch_with_browser(*browser, url, cancel);
    }
    case LocalFetchMethod::Auto:
      break;
  }
  return fetch_auto(url, cancel);
}

}  // namespace qm::web_fetch
