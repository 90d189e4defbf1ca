/*
 * Turns a message text into the short marked excerpt of a search hit. The text is stripped of
 * Markdown and escaped, then split into trimmed, non-blank lines next to a lower-cased twin with
 * the same byte offsets. Lines holding a term give ranges, the ranges give a list of kept line
 * indexes and gaps, and these are written out, shortened where too wide. Marks go in last, so
 * widths count no tag bytes and no cut can split a tag.
 */
#include "src/commands/search/clean_snippet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/xml.h"

namespace qm::commands {
namespace {

using text::ascii_lower;

// An empty string counts as blank, which keeps empty terms out of the searches below.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves a cut back to the start of the character it falls in: in "é" (C3 A9) offset 1 becomes 0.
std::size_t floor_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
  return i;
}
std::size_t ceil_boundary(std::string_view s, std::size_t i) {
  while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
  return std::min(i, s.size());
}

// `from` must not be empty: the loop would find it at the same place again and never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t first = s.find(from);
  if (first == std::string::npos) return;  // most texts: nothing to copy
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit = first; hit != std::string::npos; pos = hit + from.size(), hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  s = std::move(out);
}

// [text](target) and ![text](target) become text; `code` becomes code.
std::string strip_links_and_code(std::string s) {
  if (s.find_first_of("[`") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t open = s[i] == '!' && i + 1 < s.size() && s[i + 1] == '[' ? i + 1 : (s[i] == '[' ? i : std::string::npos);
    if (open != std::string::npos) {
      std::size_t close = s.find(']', open + 1);
      // The target must follow "]" at once, with no second "[" in between: in "[a [b](u)" the
      // first bracket is copied as text and the inner link is found later, giving "[a b".
      if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == '(' &&
          s.find('[', open + 1) > close) {
        std::size_t end = s.find(')', close + 2);
        if (end != std::string::npos) {
          out.append(s, open + 1, close - open - 1);
          i = end + 1;
          continue;
        }
      }
    }
    if (s[i] == '`') {
      std::size_t end = s.find('`', i + 1);
      if (end != std::string::npos) {
        out.append(s, i + 1, end - i - 1);
        i = end + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string clean(std::string_view text) {
  std::string s(text);
  // Fences go before inline code, or their backticks would be paired up as `code`.
  replace_all(s, "```", "\n");
  std::erase(s, '*');
  std::erase(s, '_');
  s = strip_links_and_code(std::move(s));
  // Heading marks are removed at the start of the text, with the blanks after them: "## Plan"
  // becomes "Plan".
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  if (hashes > 0) {
    std::size_t end = hashes;
    while (end < s.size() && std::string_view(" \t\r\n\f\v").find(s[end]) != std::string_view::npos) ++end;
    s.erase(0, end);
  }
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  replace_all(s, "\r\n", "\n");
  replace_all(s, "\r", "\n");
  return s;
}

std::vector<std::string> live_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms)
    if (!is_blank(t)) out.push_back(ascii_lower(t));
  return out;
}

// Byte offsets of every occurrence of a term in the lower-cased line.
std::vector<std::pair<std::size_t, std::size_t>> occurrences(std::string_view lower,
                                                             const std::vector<std::string>& terms) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& t : terms)
    for (std::size_t p = lower.find(t); p != std::string::npos; p = lower.find(t, p + 1)) out.emplace_back(p, t.size());
  // append_shortened compares each hit with the last piece alone, so hits must come in order of
  // position, not of term.
  std::sort(out.begin(), out.end());
  return out;
}

// The result can be three bytes longer than `width`, for the dots.
void append_cut(std::string& out, std::string_view line, std::size_t width) {
  out.append(line.substr(0, floor_boundary(line, width)));
  out += "...";
}

// Appends the line, or when it is wider than `width`, the parts around its matches.
void append_shortened(std::string& out, std::string_view line, std::string_view lower_line,
                      const std::vector<std::string>& terms, std::size_t width) {
  if (line.size() <= width) {
    out.append(line);
    return;
  }
  auto hits = occurrences(lower_line, terms);
  if (hits.empty()) return append_cut(out, line, width);
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [begin, end)
  for (auto [pos, len] : hits) {
    // Each hit keeps 40 bytes on both sides. In a 200-byte line, 5-byte hits at 50 and 100 give
    // [10, 95) and [60, 145), which overlap and become [10, 145).
    std::size_t b = floor_boundary(line, pos >= 40 ? pos - 40 : 0);
    std::size_t e = ceil_boundary(line, std::min(line.size(), pos + len + 40));
    if (!pieces.empty() && b <= pieces.back().second) pieces.back().second = std::max(pieces.back().second, e);
    else pieces.emplace_back(b, e);
  }
  std::string joined = pieces.front().first > 0 ? "..." : "";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += " ... ";
    joined.append(line, pieces[i].first, pieces[i].second - pieces[i].first);
  }
  if (pieces.back().second < line.size()) joined += "...";
  // Merged pieces can still be too wide: the 135 bytes of [10, 145) and two "..." make 141, so
  // with a width of 120 the end is cut.
  if (joined.size() > width) append_cut(out, joined, width);
  else out += joined;
}

// One pass over the excerpt, so a term never matches inside a mark added for another term.
std::string mark(const std::string& excerpt, const std::vector<std::string>& terms) {
  std::vector<std::string> needles;
  for (const auto& t : terms)
    if (!is_blank(t)) needles.push_back(ascii_lower(text::xml_escape(t)));
  // Longest first, so that of "search" and "searching" the longer one is marked where both match.
  std::sort(needles.begin(), needles.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string lower = ascii_lower(excerpt);
  std::string out;
  out.reserve(excerpt.size() + 32);
  std::size_t copied = 0;  // excerpt[copied, i) is still to be written
  for (std::size_t i = 0; i < excerpt.size();) {
    std::size_t len = 0;
    if (!is_continuation(static_cast<unsigned char>(excerpt[i]))) {
      for (const auto& n : needles)
        if (lower[i] == n[0] && lower.compare(i, n.size(), n) == 0) {
          len = n.size();
          break;
        }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(excerpt, copied, i - copied);
    out += "<mark>";
    out.append(excerpt, i, len);
    out += "</mark>";
    i += len;
    copied = i;
  }
  out.append(excerpt, copied);
  return out;
}

}  // namespace

std::string clean_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_lines,
                          bool context, std::size_t max_width) {
  max_lines = std::min<std::size_t>(max_lines, 6);
  max_width = std::min<std::size_t>(max_width, 120);
  const std::string cleaned = clean(text);
  const std::string lower = ascii_lower(cleaned);  // the same length, byte for byte
  std::vector<std::string_view> lines, lower_lines;
  for (std::size_t pos = 0; pos <= cleaned.size();) {
    std::size_t nl = cleaned.find('\n', pos);
    if (nl == std::string::npos) nl = cleaned.size();
    std::string_view line = text::trim_ascii(std::string_view(cleaned).substr(pos, nl - pos));
    if (!line.empty()) {
      lines.push_back(line);
      // The lower-cased view is taken at the same offset as the trimmed line, so `line` must point
      // into `cleaned`. Both strings must outlive these views.
      lower_lines.push_back(std::string_view(lower).substr(static_cast<std::size_t>(line.data() - cleaned.data()), line.size()));
    }
    pos = nl + 1;
  }
  const auto lowered = live_terms(terms);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // inclusive line ranges
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lower_lines[i];
    bool hit = std::any_of(lowered.begin(), lowered.end(), [&](const auto& t) { return l.find(t) != std::string_view::npos; });
    if (!hit) continue;
    std::size_t b = context && i > 0 ? i - 1 : i;
    std::size_t e = context ? std::min(i + 1, lines.size() - 1) : i;
    if (!ranges.empty() && b <= ranges.back().second + 1) ranges.back().second = std::max(ranges.back().second, e);
    else ranges.emplace_back(b, e);
  }

  // Indexes of the lines kept; kGap stands for a "..." between them.
  constexpr std::size_t kGap = static_cast<std::size_t>(-1);
  auto is_gap = [&](std::size_t k) { return k == kGap || lines[k] == "..."; };  // a line of "..." counts as one
  std::vector<std::size_t> kept;
  if (ranges.empty()) {
    for (std::size_t i = 0; i < lines.size() && kept.size() < max_lines; ++i) kept.push_back(i);
  } else {
    bool full = false;
    std::size_t last = 0;
    if (ranges.front().first > 0) kept.push_back(kGap);
    for (std::size_t r = 0; r < ranges.size() && !full; ++r) {
      if (r > 0 && !is_gap(kept.back())) {
        if (kept.size() >= max_lines) full = true;
        else kept.push_back(kGap);
      }
      for (std::size_t i = ranges[r].first; i <= ranges[r].second && !full; ++i) {
        if (kept.size() >= max_lines) full = true;
        else {
          kept.push_back(i);
          last = i;
        }
      }
    }
    if (kept.size() >= max_lines) full = true;
    if ((full || last + 1 < lines.size()) && !kept.empty() && !is_gap(kept.back())) kept.push_back(kGap);
  }

  std::string excerpt;
  excerpt.reserve(std::min(cleaned.size(), kept.size() * (max_width + 4)));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) excerpt += '\n';
    if (is_gap(kept[i])) excerpt += "...";
    else append_shortened(excerpt, lines[kept[i]], lower_lines[kept[i]], lowered, max_width);
  }
  // The unprocessed terms are passed, since mark() escapes them itself to match the escaped
  // excerpt.
  return mark(excerpt, terms);
}

}  // namespace qm::commands
