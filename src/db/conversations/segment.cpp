// Dictionary + HMM word cutter for Chinese text, in search mode.
//
// The cut follows the classic prefix-dictionary approach:
//  1. The text is split into "word-ish" runs (CJK ideographs U+4E00..U+9FD5, ASCII letters
//     and digits, and + # & . _ % -) and the rest. In the rest, every white-space character
//     (CR LF counting as one) and every other character is a token of its own.
//  2. In a word-ish run, a DAG of all dictionary words starting at each character is built
//     and the route of maximal summed log frequency is taken (ties: the longer word).
//  3. Consecutive single characters of that route are gathered; when the gathered text is
//     not itself a dictionary word, a 4-state (Begin/Middle/End/Single) hidden Markov model
//     decodes it with Viterbi, so that words missing from the dictionary are still found.
//     Non-ideograph parts of such text stay whole runs of letters/digits (with an optional
//     ".digits" and "%").
//  4. Search mode then emits, before each word longer than two characters, its
//     two-character windows that are dictionary words, then (for words longer than three)
//     its three-character windows that are dictionary words, then the word itself.
//
// The word list and the model tables are embedded at build time (see tools/) and read in
// place (segment_data.h).

#include "src/db/conversations/segment.h"
#include "src/db/conversations/segment_data.h"

#include "platform/text/utf8_lossy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

extern "C" const unsigned char qm_segment_data_begin[];
extern "C" const unsigned char qm_segment_data_end[];

namespace qm::db {
namespace {

constexpr double kMinFloat = -3.14e100;
enum State { B = 0, M = 1, E = 2, S = 3 };
constexpr char kStateLetter[4] = {'B', 'M', 'E', 'S'};

// The embedded data, read where it lies (see segment_data.h): a view of its sections.
class Model {
 public:
  Model() {
    namespace sd = segment_data;
    const unsigned char* p = qm_segment_data_begin;
    const std::size_t size = static_cast<std::size_t>(qm_segment_data_end - qm_segment_data_begin);
    if (size < sd::kHeaderBytes || std::memcmp(p, sd::kMagic, sizeof sd::kMagic) != 0)
      throw std::runtime_error("segmentation data is damaged");
    const uint64_t total = at<uint64_t>(p + 8);
    slot_count_ = at<uint32_t>(p + 20);
    const uint32_t text_bytes = at<uint32_t>(p + 24);
    for (int s = 0; s < 4; ++s) emit_count_[s] = at<uint32_t>(p + 28 + 4 * s);
    for (int s = 0; s < 4; ++s) start[s] = at<double>(p + 48 + 8 * s);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) trans[x][y] = at<double>(p + 80 + 8 * (4 * x + y));
    std::size_t pos = sd::kHeaderBytes;
    slots_ = p + pos;
    pos += std::size_t{8} * slot_count_;
    text_ = reinterpret_cast<const char*>(p + pos);
    text_bytes_ = text_bytes;
    pos = sd::align8(pos + text_bytes);
    for (int s = 0; s < 4; ++s) {
      emit_cps_[s] = p + pos;
      pos = sd::align8(pos + std::size_t{4} * emit_count_[s]);
      emit_probs_[s] = p + pos;
      pos += std::size_t{8} * emit_count_[s];
    }
    if (slot_count_ == 0 || pos > size) throw std::runtime_error("segmentation data is damaged");
    log_total = std::log(static_cast<double>(total));
  }

  // -1 when absent, else the stored frequency (0 for a bare prefix of words).
  int64_t lookup(std::string_view key) const {
    using Slot = segment_data::Slot;
    if (key.empty() || key.size() > Slot::kMaxLength) return -1;
    const uint64_t h = segment_data::hash_key(key);
    const uint64_t tag = Slot::tag_of(h);
    for (uint64_t i = segment_data::home_slot(h, slot_count_);; i = i + 1 == slot_count_ ? 0 : i + 1) {
      const uint64_t s = at<uint64_t>(slots_ + 8 * i);
      if (Slot::length(s) == 0) return -1;
      if (Slot::tag(s) == tag && Slot::length(s) == key.size() && Slot::offset(s) + key.size() <= text_bytes_ &&
          std::memcmp(text_ + Slot::offset(s), key.data(), key.size()) == 0)
        return static_cast<int64_t>(Slot::freq(s));
    }
  }

  // The emission log-probability of a code point in a state; kMinFloat when it has none.
  double emit(int state, char32_t cp) const {
    uint32_t lo = 0, hi = emit_count_[state];
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (at<uint32_t>(emit_cps_[state] + 4 * std::size_t{mid}) < static_cast<uint32_t>(cp))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < emit_count_[state] && at<uint32_t>(emit_cps_[state] + 4 * std::size_t{lo}) == static_cast<uint32_t>(cp))
      return at<double>(emit_probs_[state] + 8 * std::size_t{lo});
    return kMinFloat;
  }

  double log_total = 0;
  double start[4] = {};
  double trans[4][4] = {};

 private:
  template <class T>
  static T at(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }

  const unsigned char* slots_ = nullptr;
  uint64_t slot_count_ = 0;
  const char* text_ = nullptr;
  uint64_t text_bytes_ = 0;
  uint32_t emit_count_[4] = {};
  const unsigned char* emit_cps_[4] = {};
  const unsigned char* emit_probs_[4] = {};
};

const Model& model() {
  static const Model m;  // a view of the embedded data: nothing is built
  return m;
}

// One decoded character: code point and its byte span in the input.
struct Ch {
  char32_t cp;
  uint32_t off;
  uint32_t len;
};

// Decodes UTF-8; an invalid byte becomes a character of its own outside Unicode, so it is
// kept byte-exact and never matches a dictionary word.
std::vector<Ch> decode(std::string_view s) {
  std::vector<Ch> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      n = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0) {
      n = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      n = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
      n = 4;
      cp = b0 & 0x07;
    }
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back({static_cast<char32_t>(0x110000 + b0), static_cast<uint32_t>(i), 1});
      ++i;
      continue;
    }
    out.push_back({cp, static_cast<uint32_t>(i), static_cast<uint32_t>(n)});
    i += n;
  }
  return out;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FD5; }
bool is_wordish(char32_t c) {
  return is_ideograph(c) || is_ascii_alnum(c) || c == '+' || c == '#' || c == '&' || c == '.' ||
         c == '_' || c == '%' || c == '-';
}
// Unicode White_Space, for dropping blank tokens.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

using Span = std::pair<size_t, size_t>;  // [begin, end) in characters

class Cutter {
 public:
  Cutter(std::string_view text, const Model& m) : text_(text), chars_(decode(text)), m_(m) {}

  std::vector<Span> cut() {
    std::vector<Span> out;
    size_t n = chars_.size();
    size_t i = 0;
    while (i < n) {
      size_t j = i;
      if (is_wordish(chars_[i].cp)) {
        while (j < n && is_wordish(chars_[j].cp)) ++j;
        cut_dag(i, j, out);
      } else {
        while (j < n && !is_wordish(chars_[j].cp)) ++j;
        for (size_t k = i; k < j;) {
          if (chars_[k].cp == '\r' && k + 1 < j && chars_[k + 1].cp == '\n') {
            out.emplace_back(k, k + 2);
            k += 2;
          } else {
            out.emplace_back(k, k + 1);
            ++k;
          }
        }
      }
      i = j;
    }
    return out;
  }

  std::vector<Span> cut_for_search() {
    std::vector<Span> out;
    for (Span w : cut()) {
      size_t len = w.second - w.first;
      if (len > 2)
        for (size_t i = w.first; i + 2 <= w.second; ++i)
          if (word_freq(i, i + 2) > 0) out.emplace_back(i, i + 2);
      if (len > 3)
        for (size_t i = w.first; i + 3 <= w.second; ++i)
          if (word_freq(i, i + 3) > 0) out.emplace_back(i, i + 3);
      out.push_back(w);
    }
    return out;
  }

  std::string_view bytes(Span s) const {
    if (s.first >= s.second) return {};
    size_t b = chars_[s.first].off;
    size_t e = chars_[s.second - 1].off + chars_[s.second - 1].len;
    return text_.substr(b, e - b);
  }

  bool blank(Span s) const {
    for (size_t i = s.first; i < s.second; ++i)
      if (!is_white_space(chars_[i].cp)) return false;
    return true;
  }

 private:
  // -1 when absent, else the stored frequency (0 for a bare prefix).
  int64_t lookup(size_t b, size_t e) const {
    return m_.lookup(bytes({b, e}));
  }
  uint64_t word_freq(size_t b, size_t e) const {
    int64_t f = lookup(b, e);
    return f > 0 ? static_cast<uint64_t>(f) : 0;
  }

  void cut_dag(size_t a, size_t b, std::vector<Span>& out) {
    size_t n = b - a;
    std::vector<std::vector<size_t>> dag(n);
    for (size_t k = 0; k < n; ++k) {
      size_t i = k;
      while (i < n) {
        int64_t f = lookup(a + k, a + i + 1);
        if (f < 0) break;
        if (f > 0) dag[k].push_back(i);
        ++i;
      }
      if (dag[k].empty()) dag[k].push_back(k);
    }
    // route[idx] = best (log probability, end index) of the text from idx on.
    std::vector<std::pair<double, size_t>> route(n + 1, {0.0, 0});
    for (size_t idx = n; idx-- > 0;) {
      bool have = false;
      std::pair<double, size_t> best{0.0, 0};
      for (size_t x : dag[idx]) {
        uint64_t f = word_freq(a + idx, a + x + 1);
        double p = std::log(static_cast<double>(f ? f : 1)) - m_.log_total + route[x + 1].first;
        if (!have || p > best.first || (p == best.first && x > best.second)) {
          best = {p, x};
          have = true;
        }
      }
      route[idx] = best;
    }

    size_t x = 0;
    size_t buf_begin = 0, buf_len = 0;
    auto flush = [&]() {
      if (buf_len == 0) return;
      size_t bb = a + buf_begin;
      if (buf_len == 1) {
        out.emplace_back(bb, bb + 1);
      } else if (word_freq(bb, bb + buf_len) == 0) {
        cut_unknown(bb, bb + buf_len, out);
      } else {
        for (size_t k = 0; k < buf_len; ++k) out.emplace_back(bb + k, bb + k + 1);
      }
      buf_len = 0;
    };
    while (x < n) {
      size_t y = route[x].second + 1;
      if (y - x == 1) {
        if (buf_len == 0) buf_begin = x;
        ++buf_len;
      } else {
        flush();
        out.emplace_back(a + x, a + y);
      }
      x = y;
    }
    flush();
  }

  // Text that the dictionary does not cover: ideograph runs go through the HMM; letters and
  // digits stay whole runs (optionally with ".digits" and "%"); anything else stays as it is.
  void cut_unknown(size_t a, size_t b, std::vector<Span>& out) {
    size_t i = a;
    while (i < b) {
      if (is_ideograph(chars_[i].cp)) {
        size_t j = i;
        while (j < b && is_ideograph(chars_[j].cp)) ++j;
        viterbi(i, j, out);
        i = j;
        continue;
      }
      size_t j = i;
      while (j < b && !is_ideograph(chars_[j].cp)) ++j;
      // Within [i, j): split around matches of letters/digits[.digits][%].
      size_t k = i, pending = i;
      while (k < j) {
        if (!is_ascii_alnum(chars_[k].cp)) {
          ++k;
          continue;
        }
        size_t m = k;
        while (m < j && is_ascii_alnum(chars_[m].cp)) ++m;
        if (m + 1 < j && chars_[m].cp == '.' && chars_[m + 1].cp >= '0' && chars_[m + 1].cp <= '9') {
          m += 1;
          while (m < j && chars_[m].cp >= '0' && chars_[m].cp <= '9') ++m;
        }
        if (m < j && chars_[m].cp == '%') ++m;
        if (pending < k) out.emplace_back(pending, k);
        out.emplace_back(k, m);
        k = m;
        pending = m;
      }
      if (pending < j) out.emplace_back(pending, j);
      i = j;
    }
  }

  double emit(int state, size_t i) const {
    return m_.emit(state, chars_[i].cp);
  }

  void viterbi(size_t a, size_t b, std::vector<Span>& out) {
    static constexpr int kPrev[4][2] = {{E, S}, {M, B}, {B, M}, {S, E}};  // for B, M, E, S
    size_t n = b - a;
    std::vector<std::array<double, 4>> v(n);
    std::vector<std::array<int, 4>> back(n);
    for (int y = 0; y < 4; ++y) {
      v[0][y] = m_.start[y] + emit(y, a);
      back[0][y] = -1;
    }
    for (size_t t = 1; t < n; ++t) {
      for (int y = 0; y < 4; ++y) {
        double em = emit(y, a + t);
        double best = 0;
        int best_state = -1;
        for (int y0 : kPrev[y]) {
          double p = v[t - 1][y0] + m_.trans[y0][y] + em;
          // Ties go to the later state letter, as a max over (probability, state) pairs.
          if (best_state < 0 || p > best ||
              (p == best && kStateLetter[y0] > kStateLetter[best_state])) {
            best = p;
            best_state = y0;
          }
        }
        v[t][y] = best;
        back[t][y] = best_state;
      }
    }
    auto path_of = [&](int last) {
      std::vector<int> path(n);
      int s = last;
      for (size_t t = n; t-- > 0;) {
        path[t] = s;
        s = back[t][s];
      }
      return path;
    };
    std::vector<int> pe = path_of(E), ps = path_of(S);
    double fe = v[n - 1][E], fs = v[n - 1][S];
    bool take_s = fs > fe;
    if (fs == fe) {
      // Equal probabilities: the path that compares greater by state letters wins.
      for (size_t t = 0; t < n; ++t) {
        if (ps[t] != pe[t]) {
          take_s = kStateLetter[ps[t]] > kStateLetter[pe[t]];
          break;
        }
      }
    }
    const std::vector<int>& path = take_s ? ps : pe;
    size_t begin = 0, next = 0;
    for (size_t i = 0; i < n; ++i) {
      if (path[i] == B) {
        begin = i;
      } else if (path[i] == E) {
        out.emplace_back(a + begin, a + i + 1);
        next = i + 1;
      } else if (path[i] == S) {
        out.emplace_back(a + i, a + i + 1);
        next = i + 1;
      }
    }
    if (next < n) out.emplace_back(a + next, b);
  }

  std::string_view text_;
  std::vector<Ch> chars_;
  const Model& m_;
};

std::vector<std::string> to_strings(const Cutter& c, const std::vector<Span>& spans) {
  std::vector<std::string> out;
  out.reserve(spans.size());
  for (Span s : spans) out.emplace_back(c.bytes(s));
  return out;
}

}  // namespace

std::vector<std::string> cut_words(std::string_view text) {
  Cutter c(text, model());
  return to_strings(c, c.cut());
}

std::vector<std::string> cut_for_search(std::string_view text) {
  Cutter c(text, model());
  return to_strings(c, c.cut_for_search());
}

namespace {

// A long text is cut in blocks of at least this many bytes, each ending just after a
// separator: an ASCII character that is not word-ish (CR excepted, so that CR LF stays one
// token). No run spans two blocks, so the tokens are those of the whole text's cut, while
// the cutter's working memory (a dozen bytes per character, two spans per token) stays that
// of one block instead of growing with the message.
constexpr std::size_t kBlockBytes = 64 * 1024;
// A run with no separator for this long is no word of any language; it is cut where it
// reaches this length (on a character boundary).
constexpr std::size_t kMaxRunBytes = 256 * 1024;

bool is_separator_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x80 && b != '\r' && !is_wordish(b);
}

std::size_t block_end(std::string_view text, std::size_t from) {
  if (text.size() - from <= kBlockBytes) return text.size();
  const std::size_t limit = std::min(text.size(), from + kMaxRunBytes);
  for (std::size_t i = from + kBlockBytes; i < limit; ++i)
    if (is_separator_byte(text[i])) return i + 1;
  if (limit == text.size()) return limit;
  const std::size_t cut = text::utf8_floor_boundary(text, limit);
  return cut > from ? cut : limit;
}

// Appends the segmented form of one block to `out`.
void cut_block_into(std::string& out, std::string_view block, const Model& m) {
  Cutter c(block, m);
  for (Span s : c.cut_for_search()) {
    if (c.blank(s)) continue;
    if (!out.empty()) out += ' ';
    out += c.bytes(s);
  }
}

// Appends the segmented form of every block of a whole text to `out`.
void cut_blocks_into(std::string& out, std::string_view text, const Model& m) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = block_end(text, at);
    cut_block_into(out, text.substr(at, end - at), m);
    at = end;
  }
}

}  // namespace

std::string segment_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  cut_blocks_into(out, text, model());
  return out;
}

SearchSegmenter::SearchSegmenter(std::size_t expected_bytes) { out_.reserve(expected_bytes + expected_bytes / 4); }

// A block's end depends only on the bytes up to kMaxRunBytes past its start, and on one byte
// more (the character boundary there): with more than that held, the end found in the
// pending bytes is the one the whole text has.
void SearchSegmenter::add(std::string_view piece) {
  pending_.append(piece);
  const Model& m = model();
  std::size_t at = 0;
  while (pending_.size() - at > kMaxRunBytes) {
    const std::size_t end = block_end(pending_, at);
    cut_block_into(out_, std::string_view(pending_).substr(at, end - at), m);
    at = end;
  }
  pending_.erase(0, at);
}

std::string SearchSegmenter::finish() {
  cut_blocks_into(out_, pending_, model());
  std::string().swap(pending_);
  return std::move(out_);
}

bool segment_dictionary_has(std::string_view word) {
  return model().lookup(word) > 0;
}

}  // namespace qm::db
