#pragma once
// The line-oriented file searcher of grep: a regular expression (RE2, linear time: patterns
// come from models) run over a file's bytes, reporting matching lines with their numbers and
// the context lines around them. Outside multi-line mode a match never spans lines and each
// matching line is reported once; in multi-line mode a match may cover several whole lines.
// A file's bytes stop at its first NUL byte (binary data), a UTF-8 byte-order mark is dropped
// and UTF-16 with a mark is converted to UTF-8 first.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qm::tools::search {

struct MatcherOptions {
  bool case_insensitive = false;
  bool multiline = false;  // "^"/"$" at line ends, "." matches a newline, matches span lines
};

// A compiled pattern. Each search thread builds its own from the same pattern, so that no two
// threads share the automaton cache.
std::expected<std::unique_ptr<re2::RE2>, std::string> compile_matcher(const std::string& pattern,
                                                                      const MatcherOptions& options);

// A test that a text cannot hold a match, run before the regular expression: the literal
// pieces every match must contain (as RE2's prefilter finds them) are looked for with memchr.
// Built only where a byte search is sound: a case-sensitive pattern (no case-folding flag
// inside it either) whose pieces are ASCII; none for a pattern without such pieces.
class LiteralFilter {
 public:
  static std::unique_ptr<const LiteralFilter> build(const std::string& pattern, const MatcherOptions& options);
  ~LiteralFilter();
  // False only when no match is possible. Safe to call from several threads.
  bool may_match(std::string_view text) const;

 private:
  LiteralFilter();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct LineEvent {
  enum class Kind { Match, Context, Break } kind;
  std::uint64_t line_number = 0;  // of the first line
  std::string_view text;          // whole lines with their terminators (the last may lack one)
};

struct SearchSettings {
  std::size_t before = 0;
  std::size_t after = 0;
  bool multiline = false;
};

// Reports the events of `text` in order until `sink` returns false. A Break separates two
// groups of lines that are not adjacent and comes only when context lines are asked for.
template <class Sink>
void search_text(const re2::RE2& re, std::string_view text, const SearchSettings& settings, Sink&& sink);

// A file's searchable text: read up to a byte cap (mapped when large), byte-order mark and
// NUL rules applied. Only regular files are read, and opening one never waits (a FIFO or a
// device put in a file's place is refused). Reuse one per thread: its buffer is kept between
// files.
class FileText {
 public:
  enum class Load { Loaded, Failed, Refused };
  // Asked with the open file's status before anything is read; false refuses the file.
  using Admit = std::function<bool(const struct stat&)>;

  FileText() = default;
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Failed when the file cannot be opened or read or is not a regular file; Refused when
  // `admit` said no. At most `cap` bytes are taken; truncated() tells whether there were more.
  Load load(const std::string& path, std::uint64_t cap, const Admit& admit = {});
  std::string_view text() const { return text_; }
  bool truncated() const { return truncated_; }

 private:
  void release_map();
  std::string buffer_;
  std::string converted_;
  void* map_ = nullptr;
  std::size_t map_len_ = 0;
  std::string_view text_;
  bool truncated_ = false;
};

}  // namespace qm::tools::search

#include "agent-core/tools/search/searcher_impl.h"
