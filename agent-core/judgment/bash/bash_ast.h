#pragma once
// Parses one bash command text with tree-sitter and the bash grammar and reduces the syntax
// tree to the few facts the command screening needs. Nothing here runs or expands anything:
// every rule reads node kinds, byte ranges and the command text only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::bash {

// Byte offsets into the command text: start inclusive, end exclusive.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// Codes 0 to 5 are the redirections that write a file.
enum class RedirectKind {
  Write = 0,
  Append = 1,
  Clobber = 2,
  WriteAll = 3,
  AppendAll = 4,
  DupWrite = 5,
  FdDup = 6,
  Read = 7,
  HereString = 8,
  CatHeredocToFile = 9,
  Heredoc = 10,
  Other = 11,
};

bool writes_file(RedirectKind kind);

// The target of a redirection: a statically known text (quotes already removed), a target
// whose value is only known at run time, or no file at all (heredocs, descriptor duplication).
struct LiteralTarget {
  std::string text;
  bool operator==(const LiteralTarget&) const = default;
};
struct DynamicTarget {
  bool operator==(const DynamicTarget&) const = default;
};
struct NoTarget {
  bool operator==(const NoTarget&) const = default;
};
using RedirectTarget = std::variant<LiteralTarget, DynamicTarget, NoTarget>;

struct Redirect {
  RedirectTarget target;
  RedirectKind kind = RedirectKind::Other;
  bool operator==(const Redirect&) const = default;
};

struct BashAstFacts {
  bool has_subshell = false;
  bool has_compound_statement = false;
  std::vector<Redirect> redirects;
  std::vector<ByteRange> heredoc_bodies;
  bool stray_redirect_char = false;
  bool separating_newline = false;
  bool has_command_substitution = false;
  bool has_process_substitution = false;
  bool has_expansion = false;
  bool has_list = false;
  bool has_error = false;
  bool dynamic_command_name = false;
};

// Parses the whole text in one pass with this thread's parser. No facts when the grammar cannot
// be installed in the parser or the parser gives no tree; a tree with syntax errors still gives
// facts, with has_error set.
std::optional<BashAstFacts> parse_bash(std::string_view text);

}  // namespace qm::bash
