#include "agent-core/tools/files/fuzzy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/core.h>

#include "platform/text/utf8.h"

namespace qm::file_tools {
namespace {

using Chars = std::u32string;

// Decodes UTF-8 (the contents are valid text; a stray byte counts as one character).
Chars decode(std::string_view s) {
  Chars out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t fold_punctuation(char32_t c) {
  if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) return U'-';
  if ((c >= 0x2018 && c <= 0x201B) || c == 0x60 || c == 0xB4) return U'\'';
  if ((c >= 0x201C && c <= 0x201F) || c == 0xAB || c == 0xBB) return U'"';
  return c;
}

Chars normalize_chars(const Chars& line) {
  std::size_t b = 0, e = line.size();
  while (b < e && is_white_space(line[b])) ++b;
  while (e > b && is_white_space(line[e - 1])) --e;
  Chars out;
  bool in_run = false;
  for (std::size_t i = b; i < e; ++i) {
    char32_t c = fold_punctuation(line[i]);
    if (c == U' ' || c == U'\t') {
      if (!in_run) out += U' ';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  return out;
}

// A line prepared once: its indentation, whether it is blank, and its normalised content.
struct Prepared {
  std::size_t indent = 0;
  bool blank = true;
  Chars content;
};

Prepared prepare(std::string_view line) {
  Chars chars = decode(line);
  Prepared p;
  while (p.indent < chars.size() && is_white_space(chars[p.indent])) ++p.indent;
  p.content = normalize_chars(chars);
  p.blank = p.content.empty();
  return p;
}

// The normalised lines "{level}|{content}" of a block.
std::vector<Chars> normalize_block(const Prepared* lines, std::size_t n, bool indent_aware) {
  std::size_t min_indent = SIZE_MAX;
  for (std::size_t i = 0; i < n; ++i)
    if (!lines[i].blank) min_indent = std::min(min_indent, lines[i].indent);
  if (min_indent == SIZE_MAX) min_indent = 0;
  std::size_t unit = SIZE_MAX;
  for (std::size_t i = 0; i < n; ++i)
    if (!lines[i].blank && lines[i].indent > min_indent) unit = std::min(unit, lines[i].indent - min_indent);
  if (unit == SIZE_MAX) unit = 1;
  std::vector<Chars> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t level = (!indent_aware || lines[i].blank) ? 0 : (lines[i].indent - min_indent) / unit;
    Chars s;
    for (char c : std::to_string(level)) s += static_cast<char32_t>(c);
    s += U'|';
    if (!lines[i].blank) s += lines[i].content;
    out.push_back(std::move(s));
  }
  return out;
}

double line_similarity(const Chars& a, const Chars& b) {
  std::size_t n = std::max(a.size(), b.size());
  if (a == b) return 1.0;
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return 1.0 - static_cast<double>(prev[b.size()]) / static_cast<double>(n);
}

std::vector<std::string_view> split_keep(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

struct Pass {
  double best = -1.0;
  std::size_t best_line = 0;
  std::uint64_t count = 0;
};

Pass best_window(const std::vector<Prepared>& file, const std::vector<Prepared>& search, double threshold,
                 bool indent_aware) {
  const std::size_t n = search.size();
  std::vector<Chars> wanted = normalize_block(search.data(), n, indent_aware);
  Pass pass;
  for (std::size_t l = 0; l + n <= file.size(); ++l) {
    std::vector<Chars> window = normalize_block(file.data() + l, n, indent_aware);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += line_similarity(wanted[i], window[i]);
    double score = sum / static_cast<double>(n);
    if (score >= threshold) ++pass.count;
    if (score > pass.best) {
      pass.best = score;
      pass.best_line = l;
    }
  }
  return pass;
}

}  // namespace

std::string normalize_line(std::string_view line) {
  std::string out;
  for (char32_t c : normalize_chars(decode(line))) text::append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

FuzzyOutcome fuzzy_find(std::string_view content, std::string_view search, double threshold) {
  FuzzyOutcome outcome;
  auto file_lines = split_keep(content);
  auto search_lines = split_keep(search);
  if (search_lines.size() > file_lines.size()) return outcome;
  std::vector<Prepared> file, wanted;
  file.reserve(file_lines.size());
  for (auto l : file_lines) file.push_back(prepare(l));
  for (auto l : search_lines) wanted.push_back(prepare(l));

  Pass kept = best_window(file, wanted, threshold, true);
  if (kept.best < threshold && kept.best >= 0.8) {
    Pass flat = best_window(file, wanted, threshold, false);
    if (flat.best > kept.best) kept = flat;
  }
  if (kept.best < 0.0) return outcome;

  std::uint64_t start = 0;
  for (std::size_t j = 0; j < kept.best_line; ++j) start += file_lines[j].size() + 1;
  std::uint64_t end = start;
  for (std::size_t j = kept.best_line; j < kept.best_line + wanted.size(); ++j) end += file_lines[j].size() + 1;
  end -= 1;  // the last line's line feed is not part of the block
  FuzzyCandidate best{std::string(content.substr(start, end - start)), start, kept.best_line + 1, kept.best};
  outcome.high_confidence_count = kept.count;
  if (kept.count == 1) outcome.match = best;
  outcome.closest = std::move(best);
  return outcome;
}

std::string format_match_failure(std::string_view path, std::string_view search, const FuzzyOutcome& outcome,
                                 bool fuzzy_allowed, int threshold_percent) {
  if (!outcome.closest) return fmt::format("No match found in {}.\n", path);
  const FuzzyCandidate& c = *outcome.closest;
  auto wanted = split_keep(search);
  auto found = split_keep(c.text);
  std::string_view minus, plus;
  for (std::size_t i = 0; i < std::max(wanted.size(), found.size()); ++i) {
    std::string_view a = i < wanted.size() ? wanted[i] : std::string_view();
    std::string_view b = i < found.size() ? found[i] : std::string_view();
    if (a != b) {
      minus = a;
      plus = b;
      break;
    }
  }
  std::string note;
  if (!fuzzy_allowed) {
    note = "Fuzzy matching is disabled for this edit.";
  } else if (outcome.high_confidence_count >= 2) {
    note = fmt::format("Found {} high-confidence matches. Provide more context to make it unique.",
                       outcome.high_confidence_count);
  } else {
    note = fmt::format("Closest match was below the {}% similarity threshold.", threshold_percent);
  }
  return fmt::format("No exact match found in {}.\n\nClosest match ({}% similar) at line {}:\n  - {}\n  + {}\n{}\n", path,
                     static_cast<long long>(std::round(c.similarity * 100.0)), c.line, minus, plus, note);
}

}  // namespace qm::file_tools
