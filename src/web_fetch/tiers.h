#pragma once
// The fetch tiers one by one; fetch_page chooses among them.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/web_fetch/fetch.h"

namespace qm::web_fetch {

// The reader service: GET {origin}/{url}, the key as a Bearer token when there is one. The
// origin is the public service, or QUILLMERE_TEST_READER_ORIGIN (loopback only) in tests.
std::expected<FetchedPage, std::string> fetch_with_reader(const std::string& url,
                                                          const std::optional<std::string>& key,
                                                          const rt::CancellationToken& cancel);

// Where reader-service requests go: the public service, or QUILLMERE_TEST_READER_ORIGIN when it
// is a loopback origin with a port (any other value is ignored with one warning).
std::string reader_origin();

// The plain HTTP request (raw_fetch), with the media type and charset split out.
std::expected<FetchedPage, std::string> fetch_plain(const std::string& url, const rt::CancellationToken& cancel);

// The outside "obscura" program: `{program} -- {url}`, HTML on standard output, exit 0,
// within QUILLMERE_OBSCURA_TIMEOUT_SECS (default 30).
std::expected<FetchedPage, std::string> fetch_with_obscura(const std::filesystem::path& program,
                                                           const std::string& url,
                                                           const rt::CancellationToken& cancel);

// Headless chromium with `--dump-dom` in a fresh private profile that is removed afterwards:
// the page as its DOM stands once the scripts had 5 s of the browser's virtual time; a load
// still unfinished after 10 s is stopped and the page read as it is. An empty document (the
// main page never came) is "headless browser returned no page"; 30 s in all.
std::expected<FetchedPage, std::string> fetch_with_browser(const std::filesystem::path& browser,
                                                           const std::string& url,
                                                           const rt::CancellationToken& cancel);

// A Chromium-family browser: $CHROME when it names a file, else the first known name on PATH.
std::optional<std::filesystem::path> find_browser();

// What renders a page in a hidden window of the desktop program, reaching the network only
// through the HTTP proxy `proxy`: the page's HTML, or why not.
using HiddenWindowRenderer = std::function<std::expected<std::string, std::string>(
    const std::string& url, const std::string& proxy, std::chrono::milliseconds timeout,
    const rt::CancellationToken& cancel)>;

// The window build installs its renderer once its window exists (an empty one removes it);
// without one, as in the headless program, the tier is unavailable.
void set_hidden_window_renderer(HiddenWindowRenderer renderer);
bool hidden_window_available();

// A hidden window's rendering within QUILLMERE_WEBVIEW_TIMEOUT_SECS (default 30), its
// connections held to the address rule of `url` by a proxy of ours, or the answer that the
// method is unavailable when no window renderer is installed.
std::expected<FetchedPage, std::string> fetch_with_hidden_window(const std::string& url,
                                                                 const rt::CancellationToken& cancel);

// A time limit in whole seconds from the environment variable `name`, else `fallback`.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds fallback);

// "text/html; charset=GBK" → ("text/html", "gbk").
std::pair<std::string, std::string> split_content_type(std::string_view value);

}  // namespace qm::web_fetch
