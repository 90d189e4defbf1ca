#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fmt/core.h>
#include <system_error>

#include "platform/net/filter_proxy.h"
#include "platform/process/child.h"
#include "platform/process/search_path.h"
#include "src/web_fetch/address_rule.h"
#include "src/web_fetch/raw_fetch.h"
#include "src/web_fetch/tiers.h"

#include <mutex>

namespace qm::web_fetch {
namespace {

constexpr std::chrono::seconds kBrowserTimeLimit{30};
// How long the browser waits for a page's load to finish before it stops loading and prints
// what it has. Without it, one subresource that never arrives (an image, a stylesheet) holds
// the load event, and with it the whole read, until the time limit, and the page is lost.
constexpr std::chrono::milliseconds kBrowserLoadLimit{10000};
// Scripts get this much of the browser's virtual time to write the page; that clock stands
// still while the page's own requests are under way, so their answers are waited for.
constexpr std::chrono::milliseconds kBrowserScriptTime{5000};

// What the browser prints for a document it got nothing of (a main page that never came).
bool is_empty_document(std::string_view html) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  html = trim(html);
  if (html.starts_with("<!DOCTYPE html>")) html = trim(html.substr(15));
  return html.empty() || html == "<html><head></head><body></body></html>";
}

// Runs a page-rendering program and keeps its standard output, within the page limit.
std::expected<std::string, std::string> run_capped(proc::SpawnOptions options, std::string_view label,
                                                   std::chrono::seconds limit, const rt::CancellationToken& cancel) {
  options.pipe_stdin = false;
  options.inherit_env = true;
  options.kill_grace = std::chrono::milliseconds(1000);
  auto child = proc::Child::spawn(options);
  if (!child) return std::unexpected(fmt::format("{} failed to start: {}", label, child.error()));
  const auto deadline = rt::deadline_in(limit);
  std::string out, err;
  for (;;) {
    auto chunk = child->read(cancel, deadline);
    if (!chunk) {
      if (chunk.error() == rt::WaitStatus::Closed) break;
      child->kill_group();
      if (chunk.error() == rt::WaitStatus::TimedOut)
        return std::unexpected(fmt::format("{} timed out after {} s", label, limit.count()));
      return std::unexpected(fmt::format("{} stopped", label));
    }
    if (chunk->stream == proc::Stream::Stdout) {
      if (out.size() + chunk->data.size() > kPageByteLimit) {
        child->kill_group();
        return std::unexpected(fmt::format("{} output exceeds the {} byte limit", label, kPageByteLimit));
      }
      out += chunk->data;
    } else if (err.size() < 4096) {
      err += chunk->data;
    }
  }
  auto status = child->wait(cancel, deadline);
  if (!status) {
    child->kill_group();
    if (status.error() == rt::WaitStatus::TimedOut)
      return std::unexpected(fmt::format("{} timed out after {} s", label, limit.count()));
    return std::unexpected(fmt::format("{} stopped", label));
  }
  if (!status->success()) {
    std::string first = err.substr(0, err.find('\n'));
    std::string how = status->code ? fmt::format("exit code {}", *status->code)
                                   : fmt::format("signal {}", status->signal.value_or(0));
    return std::unexpected(first.empty() ? fmt::format("{} failed with {}", label, how)
                                         : fmt::format("{} failed with {}: {}", label, how, first));
  }
  return out;
}

// A fresh folder only this user can enter, removed with the object.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::string> make() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    std::string pattern = (base / "qm-browser-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(std::string("could not create a browser profile"));
    ::chmod(pattern.c_str(), 0700);
    PrivateFolder f;
    f.path_ = pattern;
    return f;
  }
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFolder() = default;
  std::filesystem::path path_;
};

// A page renderer (a browser, an outside program, a hidden window) reaches the network only
// through a proxy of ours that holds each of its connections to the address rule of `url`.
// A page the rule refused anything of (a redirect, a script's navigation, a frame or a
// picture in the private network) is not handed on: the first refusal is the answer.
// The source limit binds the renderer too: what all its connections together receive may not
// pass it, however many it opens, and once they do the renderer is stopped (its answer would
// be refused anyway).
using Render = std::function<std::expected<std::string, std::string>(const std::string& proxy,
                                                                      const rt::CancellationToken& stop)>;

std::expected<std::string, std::string> confined(const std::string& url, std::string_view label,
                                                 const rt::CancellationToken& cancel, const Render& render) {
  const rt::CancellationToken stop = cancel.child();
  net::ProxyLimits limits;
  limits.bytes_from_servers = kPageByteLimit;
  limits.over_total_refusal = source_limit_refusal();
  limits.on_over_total = [stop] { stop.cancel(); };
  auto proxy = net::FilterProxy::start(AddressRule(url).proxy_judge(), cancel, limits);
  if (!proxy) return std::unexpected(fmt::format("{}: {}", label, proxy.error()));
  auto out = render((*proxy)->url(), stop);
  auto refused = (*proxy)->refusals();
  if (!refused.empty()) return std::unexpected(std::move(refused.front()));
  return out;
}

}  // namespace

std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  long long n = 0;
  std::string_view s = v;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n <= 0) return fallback;
  return std::chrono::seconds(n);
}

std::expected<FetchedPage, std::string> fetch_with_obscura(const std::filesystem::path& program,
                                                           const std::string& url,
                                                           const rt::CancellationToken& cancel) {
  proc::SpawnOptions o;
  o.argv = {program.string(), "--", url};
  auto limit = seconds_from_env("QUILLMERE_OBSCURA_TIMEOUT_SECS", std::chrono::seconds(30));
  auto html = confined(url, "obscura", cancel, [&](const std::string& proxy, const rt::CancellationToken& stop) {
    // Both spellings, since programs differ in which they read; and no exemptions.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
      o.env[name] = proxy;
    o.env["NO_PROXY"] = "";
    o.env["no_proxy"] = "";
    return run_capped(std::move(o), "obscura", limit, stop);
  });
  if (!html) return std::unexpected(std::move(html.error()));
  return FetchedPage{url, std::move(*html), "text/html", "utf-8", FetchTier::Obscura};
}

std::optional<std::filesystem::path> find_browser() {
  if (const char* chrome = std::getenv("CHROME"); chrome && *chrome) {
    std::error_code ec;
    if (std::filesystem::exists(chrome, ec)) return std::filesystem::path(chrome);
  }
  static constexpr std::array<std::string_view, 13> kNames = {
      "google-chrome-stable", "google-chrome-beta", "google-chrome-dev",     "google-chrome-unstable",
      "chromium",             "chromium-browser",   "microsoft-edge-stable", "microsoft-edge-beta",
      "microsoft-edge-dev",   "chrome",             "chrome-browser",        "msedge",
      "microsoft-edge"};
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  auto dirs = proc::split_search_path(path, proc::PathEntries::AbsoluteOnly);
  return proc::find_in_folders(dirs, kNames, proc::FileNeed::Executable);
}

std::expected<FetchedPage, std::string> fetch_with_browser(const std::filesystem::path& browser,
                                                           const std::string& url,
                                                           const rt::CancellationToken& cancel) {
  auto profile = PrivateFolder::make();
  if (!profile) return std::unexpected("headless browser: " + profile.error());
  proc::SpawnOptions o;
  o.argv = {browser.string(),
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-sync",
            "--mute-audio",
            fmt::format("--virtual-time-budget={}", kBrowserScriptTime.count()),
            fmt::format("--timeout={}", kBrowserLoadLimit.count()),
            "--user-data-dir=" + (profile->path() / "profile").string()};
  // The browser's own scratch files (its singleton socket among them) go into the throw-away
  // folder too, so a browser ended by a stop or a time limit leaves nothing behind.
  std::error_code ec;
  std::filesystem::create_directory(profile->path() / "tmp", ec);
  o.env["TMPDIR"] = (profile->path() / "tmp").string();
  // The browser's own sandbox cannot start as root; only then does it go, and the throw-away
  // profile still keeps the run apart from any other.
  if (::geteuid() == 0) o.argv.push_back("--no-sandbox");
  auto html = confined(url, "headless browser", cancel, [&](const std::string& proxy, const rt::CancellationToken& stop) {
    o.argv.push_back("--proxy-server=" + proxy);
    // Loopback too goes through the proxy (the browser would skip it).
    o.argv.push_back("--proxy-bypass-list=<-loopback>");
    // Nothing may leave beside the proxy: no QUIC, no direct WebRTC.
    o.argv.push_back("--disable-quic");
    o.argv.push_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    o.argv.push_back("--dump-dom");
    o.argv.push_back(url);
    return run_capped(std::move(o), "headless browser", kBrowserTimeLimit, stop);
  });
  if (!html) return std::unexpected(std::move(html.error()));
  if (is_empty_document(*html)) return std::unexpected(std::string("headless browser returned no page"));
  return FetchedPage{url, std::move(*html), "text/html", "utf-8", FetchTier::Headless};
}

namespace {
std::mutex renderer_mutex;
HiddenWindowRenderer installed_renderer;

HiddenWindowRenderer current_renderer() {
  std::lock_guard lock(renderer_mutex);
  return installed_renderer;
}
}  // namespace

void set_hidden_window_renderer(HiddenWindowRenderer renderer) {
  std::lock_guard lock(renderer_mutex);
  installed_renderer = std::move(renderer);
}

bool hidden_window_available() { return static_cast<bool>(current_renderer()); }

std::expected<FetchedPage, std::string> fetch_with_hidden_window(const std::string& url,
                                                                 const rt::CancellationToken& cancel) {
  HiddenWindowRenderer render = current_renderer();
  if (!render)
    return std::unexpected(std::string(
        "The hidden window fetch method is not available in this program; choose another fetch method"));
  // The window is a whole browser: given a file or data address it would read and hand back
  // what the plain tier refuses, so it takes web pages only.
  if (auto bad = web_url_error(url)) return std::unexpected(std::move(*bad));
  const auto limit = seconds_from_env("QUILLMERE_WEBVIEW_TIMEOUT_SECS", std::chrono::seconds(30));
  auto html = confined(url, "the hidden window", cancel, [&](const std::string& proxy, const rt::CancellationToken& stop) {
    return render(url, proxy, std::chrono::duration_cast<std::chrono::milliseconds>(limit), stop);
  });
  if (!html) return std::unexpected(std::move(html.error()));
  if (html->empty()) return std::unexpected(std::string("the hidden window returned no page"));
  return FetchedPage{url, std::move(*html), "text/html", "utf-8", FetchTier::WebView};
}

}  // namespace qm::web_fetch
