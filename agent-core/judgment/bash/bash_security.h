#pragma once
// Static screening of a bash command text before it runs: blocked patterns, wrapper stripping,
// the segment split, the ordered security validators, and the analysis that combines them with
// the tree-sitter facts into a CommandSummary (cached for the few callers of one tool call).
// Nothing here executes anything or touches a file.

#include "agent-core/judgment/bash/bash_ast.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::bash {

// Pass: nothing found. Block: must not run. Warn: may run, with this warning.
struct ValidatorOutcome {
  enum class Kind { Pass, Block, Warn };
  Kind kind = Kind::Pass;
  std::string message;

  static ValidatorOutcome pass() { return {}; }
  static ValidatorOutcome block(std::string m) { return {Kind::Block, std::move(m)}; }
  static ValidatorOutcome warn(std::string m) { return {Kind::Warn, std::move(m)}; }
  bool is_pass() const { return kind == Kind::Pass; }
  bool is_block() const { return kind == Kind::Block; }
  bool is_warn() const { return kind == Kind::Warn; }
  bool operator==(const ValidatorOutcome&) const = default;
};

// When a sandbox may make a warning moot.
enum class WarningClass { Redirection = 0, Newline = 1, General = 2 };

struct SecurityWarning {
  std::string message;
  WarningClass warning_class = WarningClass::General;
  bool operator==(const SecurityWarning&) const = default;
};

struct ValidationContext {
  std::string_view command_text;
  std::string_view normalized;
  std::string with_double_quotes;
  std::string unquoted;
  std::optional<BashAstFacts> facts;
};

using Validator = ValidatorOutcome (*)(const ValidationContext&);
struct ValidatorRow {
  const char* name;
  Validator validate;
  WarningClass warning_class;
};
// The 18 validators in the order they run.
const std::vector<ValidatorRow>& security_validators();

// The block message of the first blocked pattern the text matches.
std::optional<std::string> blocked_pattern_reason(std::string_view text);

// The command a line really runs: leading safe assignments and wrappers such as timeout, time,
// nice, nohup and stdbuf removed, trimmed. A view into the input.
std::string_view strip_command_wrappers(std::string_view text);

// The trimmed, non-empty segments between "|", "||", ";" and "&&" outside quotes,
// backticks, "$(" and "${". Views into the input.
std::vector<std::string_view> split_command_segments(std::string_view text);

struct CommandSummary {
  ValidatorOutcome outcome;
  std::vector<SecurityWarning> warnings;
  // Present exactly when parse facts were produced (and the command was not blocked by a
  // pattern); the other three fields below belong to the same group.
  std::optional<std::vector<Redirect>> redirects;
  std::vector<ByteRange> heredoc_bodies;
  bool stray_redirect_char = false;
  bool separating_newline = false;
  bool fully_analyzed = false;
  bool dynamic_command_name = false;
  bool operator==(const CommandSummary&) const = default;
};

using BlockedCheck = std::function<std::optional<std::string>(std::string_view)>;

// The full uncached analysis.
CommandSummary analyze_command(std::string_view text, const BlockedCheck& blocked_check);

// The analysis through the process-wide cache of the 32 most recently analysed texts.
CommandSummary analyze_command_cached(std::string_view text);

// Screening of shell text found in an MCP tool argument; with block_only a warning passes.
ValidatorOutcome screen_shell_argument(std::string_view text, bool block_only);

// Whether a target word names a path relative to a base folder.
bool is_relative_path_text(std::string_view text);

// The text as shown inside block messages: at most 80 bytes, then "...".
std::string command_snippet(std::string_view text);

// Texts longer than this are screened on text alone, without a parse.
inline constexpr std::size_t kMaxParsedCommandBytes = 10000;
inline constexpr std::size_t kAnalysisCacheEntries = 32;

// How many analyses the cache has run so far (its misses); lets tests see that a hit did not
// analyse again.
std::size_t analysis_cache_misses();

}  // namespace qm::bash
