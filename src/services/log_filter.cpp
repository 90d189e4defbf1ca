/*
 * Turns a directive list into a LevelFilter and answers whether a record passes it. parse splits
 * the text, sorts the target directives longest first, merges duplicates and works out the most
 * verbose level. enabled relies on that order, because it stops at the first matching prefix.
 */
#include "src/services/log_filter.h"

#include <algorithm>
#include <cctype>

#include "platform/text/ascii.h"

namespace qm::log {
namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  // The cast matters because isalnum is undefined for negative char values.
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::expected<Level, std::string> parse_level_name(std::string_view text) {
  std::string l = lower(text);
  if (l == "trace") return Level::Trace;
  if (l == "debug") return Level::Debug;
  if (l == "info") return Level::Info;
  if (l == "warn") return Level::Warn;
  if (l == "error") return Level::Error;
  if (l == "off") return Level::Off;
  return std::unexpected("unknown level: " + std::string(text));
}

std::expected<LevelFilter, std::string> LevelFilter::parse(std::string_view text) {
  LevelFilter f;
  bool any = false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = text::trim_ascii(text.substr(0, comma));
    // Empty pieces are skipped, so "info,,net=debug" is accepted, while a list of nothing but
    // commas and blanks is an error.
    if (!part.empty()) {
      any = true;
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // Level names are tried before targets, so "debug" alone sets the default, and the last
        // bare level wins. "net" alone lets all of net through and leaves other targets at Off.
        auto lvl = parse_level_name(part);
        if (lvl) {
          f.default_level_ = *lvl;
        } else if (valid_target(part)) {
          f.directives_.push_back({std::string(part), Level::Trace});  // a bare target: all
        } else {
          return std::unexpected("invalid filter directive: " + std::string(part));
        }
      } else {
        std::string_view target = text::trim_ascii(part.substr(0, eq));
        auto lvl = parse_level_name(text::trim_ascii(part.substr(eq + 1)));
        if (!lvl || !valid_target(target))
          return std::unexpected("invalid filter directive: " + std::string(part));
        f.directives_.push_back({std::string(target), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::unexpected(std::string("empty filter directive list"));
  // Longest target first so that the most specific directive wins; a later directive for the
  // same target replaces an earlier one.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) {
                     return a.target.size() > b.target.size();
                   });
  for (size_t i = 0; i < f.directives_.size(); ++i) {
    // Equal targets have equal length but need not be adjacent, so every later entry is compared.
    // The stable sort kept their written order: "net=info,net=debug" ends as debug.
    for (size_t j = i + 1; j < f.directives_.size(); ++j) {
      if (f.directives_[j].target == f.directives_[i].target) {
        f.directives_[i].level = f.directives_[j].level;
        // Erasing moves the next entry into slot j; stepping back makes the loop look at that slot
        // again.
        f.directives_.erase(f.directives_.begin() + static_cast<long>(j--));
      }
    }
  }
  f.max_level_ = f.default_level_;
  // Lower levels are more verbose, so "warn,net=debug" gives Debug.
  for (const auto& d : f.directives_) f.max_level_ = std::min(f.max_level_, d.level);
  return f;
}

bool LevelFilter::enabled(Level level, std::string_view target) const noexcept {
  // Off is a threshold, not a record level; without this test Off >= Off would pass.
  if (level == Level::Off) return false;
  for (const auto& d : directives_) {
    // The first match decides even when it refuses: under "info,net=warn" an Info record for
    // net::dns is dropped.
    if (target.starts_with(d.target)) return level >= d.level;
  }
  return level >= default_level_;
}

}  // namespace qm::log
