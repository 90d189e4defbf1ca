/*
 * Answers from the environment and the file system alone: language variables give the user's
 * locales, and CHROME and PATH lead to a browser. No program is started and nothing is cached, so
 * each call reads the variables anew. Missing input gives an empty list or false, not an error.
 */
#include "src/commands/system_probes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/process/search_path.h"

namespace qm::commands {
namespace {

// "en_US.UTF-8@euro" -> "en-US"; "C" and "POSIX" name no language.
std::string locale_to_language_tag(std::string_view locale) {
  // Cuts at whichever mark comes first; with neither, npos makes substr keep the whole name.
  auto cut = locale.find_first_of(".@");
  locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// Keeps the first occurrence, which preserves the order of preference, and drops the empty tags of
// "C" and "POSIX".
void add_unique(std::vector<std::string>& out, std::string tag) {
  if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
}

// A path that cannot be examined counts as absent.
bool exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

bool executable_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  return proc::find_in_folders(proc::split_search_path(path, proc::PathEntries::SkipEmpty), name,
                               proc::FileNeed::Executable)
      .has_value();
}

}  // namespace

std::vector<std::string> system_locales() {
  std::vector<std::string> out;
  // LANGUAGE is a colon-separated priority list and wins over the single-locale variables.
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string_view rest = language;
    // "de:en_US:de" gives "de" and "en-US"; the second "de" is dropped. The last piece has no
    // colon and ends the loop.
    while (true) {
      auto colon = rest.find(':');
      add_unique(out, locale_to_language_tag(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Also runs when LANGUAGE was set, adding its locale at the end. LC_ALL=C stops the search
  // although it adds nothing.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      add_unique(out, locale_to_language_tag(v));
      break;  // the first set variable is the one the C library uses
    }
  }
  return out;
}

bool chrome_available() {
  if (const char* chrome = std::getenv("CHROME"); chrome && *chrome && exists(chrome)) return true;
  static constexpr std::array<std::string_view, 13> kNames = {
      "google-chrome-stable", "google-chrome-beta",   "google-chrome-dev",  "google-chrome-unstable",
      "chromium",             "chromium-browser",     "microsoft-edge-stable", "microsoft-edge-beta",
      "microsoft-edge-dev",   "chrome",               "chrome-browser",     "msedge",
      "microsoft-edge"};
  for (auto name : kNames)
    if (executable_on_path(name)) return true;
  return false;
}

}  // namespace qm::commands
