#pragma once
// The opener plug-in: hands addresses and folders to the desktop's default handler. Only
// addresses that match one of the allowed URL patterns ("*" is a wildcard) are opened.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell::opener {

struct Config {
  std::vector<std::string> allowed_urls;  // e.g. "mailto:*", "tel:*", "http://*", "https://*"
  std::string program = "xdg-open";      // started with an argv, never through a shell
};

// "*" matches any run of characters; everything else matches itself. The scheme of `url` is
// compared without regard to letter case.
bool url_matches(std::string_view url, std::string_view pattern);

// Opens `url` when it is in scope; otherwise "Not allowed to open url <url>".
std::expected<void, std::string> open_url(const Config& config, std::string_view url);

// Shows the folder that holds each path (which must be absolute and exist).
std::expected<void, std::string> reveal_item_in_dir(const Config& config,
                                                    const std::vector<std::string>& paths);

// Shows the folder itself (absolute, an existing folder) in the desktop's file manager.
std::expected<void, std::string> open_folder(const Config& config, const std::string& folder);

}  // namespace qm::shell::opener
