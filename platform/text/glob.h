#pragma once
// Glob matching, the one home for it: file-name globs ("*.rs", "*.[ch]pp"), path globs with
// "**" ("src/**/*.tsx") and the lines of ignore files. Patterns come from models and users,
// so matching is linear in the text (a set-of-states simulation, no backtracking).
//
// Syntax: "*" any run of characters except "/" (when `literal_separator`), "?" one character
// except "/", "**" as a whole path component any number of folders, "[...]" a class with
// ranges and "!" or "^" negation, "{a,b}" alternatives (nestable), "\" escapes the next
// character. An unclosed "[" or "{" is an error. Matching works on bytes; "?" and classes
// take one UTF-8 character.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::text {

struct GlobOptions {
  bool literal_separator = true;  // "*" and "?" never match "/"
};

class Glob {
 public:
  static std::expected<Glob, std::string> compile(std::string_view pattern, GlobOptions options = {});

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

  struct Token {
    enum class Kind : std::uint8_t { Char, Any, Star, AnyDirs, AnyAll, Class };
    Kind kind = Kind::Char;
    std::uint32_t ch = 0;  // Char: a code point, or 0x110000 + byte for a stray byte
    bool negated = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // Class: code point ranges
  };

 private:
  enum class Fast : std::uint8_t { None, Literal, Suffix, Prefix, Everything };
  struct Alternative {
    std::vector<Token> tokens;
    Fast fast = Fast::None;
    std::string literal;  // Literal: the whole text; Suffix: after "*"; Prefix: before "*"
  };
  bool match_alternative(const Alternative& a, std::string_view text) const;

  std::string pattern_;
  GlobOptions options_;
  std::vector<Alternative> alternatives_;
};

// One line of an ignore file, already compiled: the glob, and how the line applies.
struct IgnoreRule {
  Glob glob;
  bool negated = false;   // "!" line: re-includes what earlier lines excluded
  bool dir_only = false;  // trailing "/": folders only
  bool anchored = false;  // held a "/" before its end: matched against the whole relative path
};

// Reads one line of an ignore file: nothing for a blank line or a comment, an error text for
// a glob that does not compile. Trailing blanks are dropped unless escaped with "\".
std::expected<std::optional<IgnoreRule>, std::string> parse_ignore_line(std::string_view line);

// True when the rule matches `rel` (a path relative to the ignore file's folder, "/"
// separated), whose last component is `name`.
bool ignore_rule_matches(const IgnoreRule& rule, std::string_view rel, std::string_view name, bool is_dir);

}  // namespace qm::text
