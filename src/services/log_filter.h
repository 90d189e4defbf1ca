#pragma once
// The level filter of the logging pipeline, built from a directive list: comma-separated
// directives, each a bare level ("info") or a target with a level ("some::module=debug").
// A bare level applies to every target that no target directive names; the longest
// matching target prefix wins.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/services/logger.h"

namespace qm::log {

class LevelFilter {
 public:
  // Parses a directive list; any malformed directive rejects the whole list.
  static std::expected<LevelFilter, std::string> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive lets through (Off when none does).
  Level max_level() const noexcept { return max_level_; }

 private:
  struct Directive {
    std::string target;  // empty: the bare level
    Level level;
  };
  std::vector<Directive> directives_;  // target directives, longest target first
  Level default_level_ = Level::Off;
  Level max_level_ = Level::Off;
};

// "trace" .. "error" and "off", in any case; an error for anything else.
std::expected<Level, std::string> parse_level_name(std::string_view text);

}  // namespace qm::log
