#include "platform/shell/plugins/opener.h"

#include <filesystem>

#include "platform/process/child.h"
#include "platform/runtime/jobs.h"
#include "platform/shell/url_util.h"
#include "platform/text/wildcard.h"

namespace qm::shell::opener {
namespace {

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon != std::string::npos) {
    std::string scheme = to_lower(out.substr(0, colon));
    out.replace(0, colon, scheme);
  }
  return out;
}

std::expected<void, std::string> launch(const Config& config, const std::string& target) {
  proc::SpawnOptions options;
  options.argv = {config.program, target};
  options.inherit_env = true;  // the desktop handler needs the session's DISPLAY, DBus, ...
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
  auto child = proc::Child::spawn(options);
  if (!child) return std::unexpected("Failed to open " + target + ": " + child.error());
  // The handler may stay for as long as the program it starts; reap it in the background
  // rather than ending its group. At exit the job lets it go: the user's browser must not
  // close with this program.
  rt::app_jobs().spawn(
      [c = std::make_shared<proc::Child>(std::move(*child))](const rt::CancellationToken& token) {
        if (!c->wait(token)) c->release();
      },
      "qm-opener");
  return {};
}

}  // namespace

bool url_matches(std::string_view url, std::string_view pattern) {
  // "?" stays itself: in a URL it starts the query, and reading it as a wildcard would let an
  // allowed pattern with a query admit other URLs.
  return text::wildcard_match(pattern, lower_scheme(url), text::Wildcards::StarOnly);
}

std::expected<void, std::string> open_url(const Config& config, std::string_view url) {
  bool control = false;
  for (unsigned char c : url) control |= c < 0x20 || c == 0x7f;
  bool allowed = !control && !url.empty();
  if (allowed) {
    allowed = false;
    for (const auto& p : config.allowed_urls) allowed |= url_matches(url, p);
  }
  if (!allowed) return std::unexpected("Not allowed to open url " + std::string(url));
  return launch(config, std::string(url));
}

std::expected<void, std::string> reveal_item_in_dir(const Config& config,
                                                    const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  if (paths.empty()) return std::unexpected(std::string("Failed to reveal: no path given"));
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path path(p);
    if (!path.is_absolute() || !fs::exists(path, ec)) {
      return std::unexpected("Failed to reveal " + p + ": no such file or folder");
    }
  }
  for (const auto& p : paths) {
    fs::path folder = fs::path(p).parent_path();
    if (auto r = launch(config, folder.string()); !r) return r;
  }
  return {};
}

std::expected<void, std::string> open_folder(const Config& config, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(folder);
  if (!path.is_absolute()) return std::unexpected("Failed to open " + folder + ": not an absolute path");
  auto st = fs::status(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(st)) return std::unexpected("Failed to open " + folder + ": not a folder");
  return launch(config, folder);
}

}  // namespace qm::shell::opener
