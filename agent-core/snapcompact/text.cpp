/*
 * Prepares text for the page grid in two steps that callers run in order: folding, then wrapping.
 * Folding strips escapes, decodes to code points and decides for each character whether to keep,
 * replace or drop it, asking the embedded fonts what can be drawn. Its result is UTF-8 in which a
 * marker character stands for line breaks. Wrapping splits at that marker into paragraphs, fills
 * lines word by word and measures them in cells, not bytes. Work on characters is done in UTF-32,
 * with UTF-8 at the interfaces.
 */
#include "agent-core/snapcompact/text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "agent-core/snapcompact/fonts.h"
#include "platform/text/utf8.h"
#include "platform/text/utf8_lossy.h"

namespace qm::snapcompact {

namespace {

// Both ends of a range belong to it.
constexpr std::array<std::pair<char32_t, char32_t>, 15> kWideRanges{{
    {0x1100, 0x115F}, {0x2E80, 0x2EFF}, {0x2F00, 0x2FDF}, {0x3000, 0x303E}, {0x3041, 0x33FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

// One character and its ASCII replacement, which may be longer, as U+2026 becomes three full
// stops.
struct Fold {
  char32_t from;
  std::u32string_view to;
};
constexpr std::array<Fold, 13> kPunctuationFolds{{
    {0x2018, U"'"}, {0x2019, U"'"}, {0x201A, U","}, {0x201C, U"\""}, {0x201D, U"\""},
    {0x2013, U"-"}, {0x2014, U"-"}, {0x2026, U"..."}, {0x2192, U"->"}, {0x2190, U"<-"},
    {0x2022, U"*"}, {0x00B7, U"."}, {0x00A0, U" "},
}};

const Fold* find_fold(char32_t c) {
  for (const Fold& f : kPunctuationFolds) {
    if (f.from == c) return &f;
  }
  return nullptr;
}

bool font_has(char32_t c) { return bitmap_font().has(c) || pixel_font()->has(c); }

// The compatibility decomposition of one character, in canonical order.
std::u32string nfkd(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  // Without the normaliser the character comes back unchanged; the folding code then finds no
  // ASCII in it and decides by its class.
  if (U_FAILURE(status)) return std::u32string(1, c);
  icu::UnicodeString source(static_cast<UChar32>(c));
  icu::UnicodeString result = n->normalize(source, status);
  if (U_FAILURE(status)) return std::u32string(1, c);
  std::u32string out;
  for (int32_t i = 0; i < result.length();) {
    UChar32 cp = result.char32At(i);
    out += static_cast<char32_t>(cp);
    // ICU strings are UTF-16, so a code point above U+FFFF advances the index by two units.
    i += U16_LENGTH(cp);
  }
  return out;
}

}  // namespace

bool is_wide_cell_char(char32_t c) {
  for (auto [lo, hi] : kWideRanges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::uint32_t char_cell_width(char32_t c, bool wide_cells) {
  if (c == kDimOn || c == kDimOff) return 0;
  return wide_cells && is_wide_cell_char(c) ? 2 : 1;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    text::Utf8Step step = text::utf8_step(text, i);
    // Length 0 reports an ill-formed sequence; the bytes it covers become one replacement
    // character together.
    if (step.length == 0) {
      out += U'\uFFFD';
      i += step.covered;
      continue;
    }
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t cp = 0;
    switch (step.length) {
      case 1: cp = b(0); break;
      case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
      // For example E2 96 88 gives 0x2000 + 0x580 + 0x08 = 0x2588, the line break marker.
      case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
      default:
        cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    out += cp;
    i += step.length;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

std::string strip_terminal_escapes(std::string_view input) {
  // ESC and the introducers are ASCII, so byte-wise work keeps UTF-8 intact.
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  const std::size_t n = input.size();
  while (i < n) {
    char c = input[i];
    if (c != '\x1b') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a lone ESC at the end
    char next = input[i + 1];
    if (next == '[') {
      // A control sequence runs to its first ASCII letter, so ESC "[31mred" leaves "red". Without
      // such a letter the rest of the input is swallowed.
      std::size_t j = i + 2;
      while (j < n && !((input[j] >= 'A' && input[j] <= 'Z') || (input[j] >= 'a' && input[j] <= 'z'))) ++j;
      i = j < n ? j + 1 : n;
    } else if (next == ']') {
      // An operating system command ends at BEL or at ESC followed by a backslash; an unterminated
      // one takes the rest of the input with it.
      std::size_t j = i + 2;
      bool ended = false;
      while (j < n) {
        if (input[j] == '\x07') {
          i = j + 1;
          ended = true;
          break;
        }
        if (input[j] == '\x1b') {
          if (j + 1 < n && input[j + 1] == '\\') {
            i = j + 2;
            ended = true;
            break;
          }
          j += 2;  // ESC and whatever follows it belong to the command
          continue;
        }
        ++j;
      }
      if (!ended) i = n;
    } else {
      // ESC and the character after it (a whole UTF-8 sequence when it is not ASCII).
      text::Utf8Step step = text::utf8_step(input, i + 1);
      i += 1 + (step.length ? step.length : step.covered);
    }
  }
  return out;
}

void push_char_collapsing_spaces(std::string& out, char32_t c, bool& last_was_space) {
  if (c == U' ' && last_was_space) return;
  text::append_utf8(out, c);
  last_was_space = c == U' ';
}

std::string fold_snapcompact_text(std::string_view input) {
  // Escapes must go before the loop below, which would drop only the ESC itself and leave text
  // such as "[31m" behind.
  const std::u32string chars = to_code_points(strip_terminal_escapes(input));
  std::string out;
  out.reserve(input.size());
  bool last_was_space = false;
  // Blanks do not clear this flag, so breaks separated only by blanks give one marker: "a",
  // newline, space, newline, "b" becomes a, marker, space, b.
  bool after_break = false;
  for (char32_t c : chars) {
    if (c == U'\t' || c == U' ') {
      if (!last_was_space) out += ' ';
      last_was_space = true;
    } else if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) {
      if (!after_break) {
        text::append_utf8(out, kLineBreakMarker);
        after_break = true;
        last_was_space = false;
      }
    } else if (c == kDimOn || c == kDimOff || c == kLineBreakMarker) {
      // This branch has to precede the test for controls, because both emphasis marks lie below
      // 0x20.
      text::append_utf8(out, c);
      last_was_space = after_break = false;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // controls are dropped
    } else if (c <= 0x7E) {
      out += static_cast<char>(c);
      last_was_space = after_break = false;
    } else if (const Fold* f = find_fold(c)) {
      // Replacements can be spaces themselves (U+00A0), hence the collapsing append.
      for (char32_t r : f->to) push_char_collapsing_spaces(out, r, last_was_space);
      after_break = false;
    } else if (font_has(c)) {
      text::append_utf8(out, c);
      last_was_space = after_break = false;
    } else {
      // If neither font has the character, the printable ASCII in its decomposition replaces it:
      // the ligature U+FB01 becomes "fi", and an accented letter loses its accent.
      bool any = false;
      for (char32_t d : nfkd(c)) {
        if (d >= 0x20 && d <= 0x7E) {
          push_char_collapsing_spaces(out, d, last_was_space);
          any = true;
        }
      }
      if (any) {
        // With no ASCII to fall back on, letters and wide characters stay, so the reader sees that
        // something stood there; other symbols vanish.
        after_break = false;
      } else if (is_wide_cell_char(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
        text::append_utf8(out, c);
        last_was_space = after_break = false;
      }
    }
  }
  // Trim spaces and line-break markers (three bytes in UTF-8) at both ends.
  static const std::string kMarker = "\xE2\x96\x88";
  // Spaces and markers may alternate, so each loop retries both until neither matches. Comparing
  // bytes cannot hit the middle of a character, as E2 only starts a sequence. Text made of nothing
  // else ends up empty.
  std::size_t begin = 0, end = out.size();
  for (;;) {
    if (begin < end && out[begin] == ' ') {
      ++begin;
    } else if (end - begin >= 3 && out.compare(begin, 3, kMarker) == 0) {
      begin += 3;
    } else {
      break;
    }
  }
  for (;;) {
    if (end > begin && out[end - 1] == ' ') {
      --end;
    } else if (end - begin >= 3 && out.compare(end - 3, 3, kMarker) == 0) {
      end -= 3;
    } else {
      break;
    }
  }
  return out.substr(begin, end - begin);
}

std::vector<std::string> wrap_snapcompact_lines(std::string_view input, std::uint32_t columns,
                                                bool wide_cells) {
  // Zero columns yield one empty line, whereas empty text yields no lines at all.
  if (columns == 0) return {std::string()};
  const std::u32string text = to_code_points(input);
  std::vector<std::u32string> lines;
  std::size_t p = 0;
  while (p <= text.size()) {
    std::size_t q = text.find(kLineBreakMarker, p);
    if (q == std::u32string::npos) q = text.size();
    std::u32string_view paragraph(text.data() + p, q - p);
    std::u32string line;
    std::uint64_t width = 0;
    std::size_t w0 = 0;
    // Inclusive, so the word after the last space is handled even when empty; w0 then passes the
    // end and stops the loop. Empty words keep repeated spaces inside a line, while those at the
    // start of a line disappear.
    while (w0 <= paragraph.size()) {
      std::size_t w1 = paragraph.find(U' ', w0);
      if (w1 == std::u32string_view::npos) w1 = paragraph.size();
      std::u32string_view word = paragraph.substr(w0, w1 - w0);
      std::uint64_t w = 0;
      for (char32_t c : word) w += char_cell_width(c, wide_cells);
      // The 1 is the joining space: in 10 columns a line of width 6 accepts a word of 3 but not
      // one of 4.
      if (!line.empty() && width + 1 + w <= columns) {
        line += U' ';
        line += word;
        width += 1 + w;
      } else if (line.empty() && width + w <= columns) {
        line += word;
        width += w;
      } else if (w <= columns) {
        lines.push_back(std::move(line));
        line.assign(word);
        width = w;
      } else {
        // A word wider than a whole line starts on a fresh one and is cut by cells: in 4 columns
        // "abcdefghij" gives "abcd" and "efgh", while "ij" stays open for the next word.
        lines.push_back(std::move(line));
        line.clear();
        width = 0;
        for (char32_t c : word) {
          std::uint32_t cw = char_cell_width(c, wide_cells);
          if (width + cw > columns) {
            lines.push_back(std::move(line));
            line.clear();
            width = 0;
          }
          line += c;
          width += cw;
        }
      }
      w0 = w1 + 1;
    }
    lines.push_back(std::move(line));
    p = q + 1;
  }
  std::vector<std::string> out;
  for (const std::u32string& l : lines) {
    // Drops blank paragraphs and the empty lines pushed above when a long word met an empty line.
    if (!l.empty()) out.push_back(to_utf8(l));
  }
  return out;
}

}  // namespace qm::snapcompact
