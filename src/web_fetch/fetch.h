#pragma once
// One page fetch through the configured tiers: the reader service, a plain HTTP request, the
// outside "obscura" program, a hidden window, or headless chromium. Every tier caps what it
// reads at 20 MiB, has a time limit, and ends at once (children by process group) when the
// caller's token is cancelled.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/cancel.h"
#include "src/web_fetch/config.h"

namespace qm::web_fetch {

enum class FetchTier { Api, Plain, Obscura, WebView, Headless };

// "api", "plain", "obscura", "webview", "headless".
std::string_view tier_name(FetchTier tier);

inline constexpr std::uint64_t kPageByteLimit = 20971520;  // 20 MiB

struct FetchedPage {
  std::string final_url;   // after redirects
  std::string body;        // the bytes as received (rendered HTML for the browser tiers)
  std::string media_type;  // lower case, without parameters; "" when unknown
  std::string charset;     // the Content-Type's charset parameter, lower case; "" when none
  FetchTier tier = FetchTier::Plain;
};

// Fetches `url` (http or https) as `config` says. The error text names the failing tier's
// cause; with Auto it is the last tier's.
std::expected<FetchedPage, std::string> fetch_page(const std::string& url, const FetchConfig& config,
                                                   const rt::CancellationToken& cancel);

}  // namespace qm::web_fetch
