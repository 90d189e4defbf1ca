#pragma once
// The template part of searcher.h: the match and context walk over one text.

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace qm::tools::search {
namespace detail {

inline std::size_t line_start(std::string_view t, std::size_t at, std::size_t floor) {
  if (at <= floor) return floor;
  const void* p = ::memrchr(t.data() + floor, '\n', at - floor);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - t.data()) + 1 : floor;
}

inline std::size_t line_end(std::string_view t, std::size_t at) {
  if (at >= t.size()) return t.size();
  const void* p = std::memchr(t.data() + at, '\n', t.size() - at);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - t.data()) + 1 : t.size();
}

// Counts lines forward through the text as the search moves on.
struct LineCounter {
  std::string_view t;
  std::size_t at = 0;
  std::uint64_t number = 1;  // of the line that starts at `at`
  std::uint64_t number_at(std::size_t pos) {
    number += static_cast<std::uint64_t>(std::count(t.data() + at, t.data() + pos, '\n'));
    at = pos;
    return number;
  }
};

}  // namespace detail

template <class Sink>
void search_text(const re2::RE2& re, std::string_view text, const SearchSettings& s, Sink&& sink) {
  using detail::line_end;
  using detail::line_start;
  if (text.empty()) return;  // an empty file has no lines
  const bool context = s.before > 0 || s.after > 0;
  detail::LineCounter lines{text};
  std::size_t emitted_end = 0;        // end of the last line reported
  std::uint64_t emitted_next = 1;     // number of the line that starts there
  bool any = false;
  std::size_t after_left = 0;

  // Trailing context after the last reported match, up to `limit`.
  auto flush_after = [&](std::size_t limit) -> bool {
    while (after_left > 0 && emitted_end < limit) {
      const std::size_t e = line_end(text, emitted_end);
      if (!sink(LineEvent{LineEvent::Kind::Context, emitted_next, text.substr(emitted_end, e - emitted_end)})) return false;
      emitted_end = e;
      ++emitted_next;
      --after_left;
    }
    return true;
  };
  // One match covering the whole lines [ls, le), the first numbered `n`.
  auto report = [&](std::size_t ls, std::size_t le, std::uint64_t n) -> bool {
    if (!flush_after(ls)) return false;
    std::size_t start = ls;
    std::uint64_t first = n;
    for (std::size_t k = 0; k < s.before && start > emitted_end; ++k) {
      start = line_start(text, start - 1, emitted_end);
      --first;
    }
    if (context && any && start != emitted_end) {
      if (!sink(LineEvent{LineEvent::Kind::Break, 0, {}})) return false;
    }
    while (start < ls) {
      const std::size_t e = line_end(text, start);
      if (!sink(LineEvent{LineEvent::Kind::Context, first, text.substr(start, e - start)})) return false;
      start = e;
      ++first;
    }
    any = true;
    if (!sink(LineEvent{LineEvent::Kind::Match, n, text.substr(ls, le - ls)})) return false;
    emitted_end = le;
    emitted_next = n + static_cast<std::uint64_t>(std::count(text.data() + ls, text.data() + le, '\n'));
    if (le == text.size() || text[le - 1] != '\n') emitted_next = n + 1;  // unterminated last line
    after_left = s.after;
    return true;
  };

  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  std::size_t pos = 0;
  if (!s.multiline) {
    while (pos < text.size()) {
      if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
      const auto ms = static_cast<std::size_t>(m.data() - text.data());
      const std::size_t ls = line_start(text, ms, pos);
      const std::size_t le = line_end(text, ms);
      if (!report(ls, le, lines.number_at(ls))) return;
      pos = le;
    }
  } else {
    bool open = false;
    std::size_t cur_s = 0, cur_e = 0;
    while (pos <= text.size()) {
      if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
      const auto ms = static_cast<std::size_t>(m.data() - text.data());
      const std::size_t me = ms + m.size();
      if (ms == text.size() && ms > 0 && text[ms - 1] == '\n') break;  // the empty end after a final newline
      const std::size_t ls = line_start(text, ms, open ? cur_s : 0);
      const std::size_t le = me > ms ? line_end(text, me - 1) : line_end(text, ms);
      if (open && ls < cur_e) {
        cur_e = std::max(cur_e, le);
      } else {
        if (open && !report(cur_s, cur_e, lines.number_at(cur_s))) return;
        open = true;
        cur_s = ls;
        cur_e = le;
      }
      pos = me > ms ? me : ms + 1;
    }
    if (open && !report(cur_s, cur_e, lines.number_at(cur_s))) return;
  }
  flush_after(text.size());
}

}  // namespace qm::tools::search
