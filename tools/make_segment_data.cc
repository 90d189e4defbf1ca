// Build-time converter: turns the word list and the hidden-Markov-model tables of the
// Chinese segmentation data into one compact binary file, and writes a tiny C++ source
// that embeds that file into the library. Runs on the build machine only.
//
// usage: make_segment_data DICT PROB_START PROB_TRANS PROB_EMIT OUT_BIN OUT_CPP
//
// The layout is described in src/db/conversations/segment_data.h.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <unordered_map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "src/db/conversations/segment_data.h"

namespace {

// Reads four text inputs into memory, builds an output image in one string, and writes that image
// plus a C++ source that pulls it in with `.incbin`. Words go through a deduplicating map into one
// shared text, and then they and their prefixes go into an open-addressing hash table of packed
// slots. The probability tables are parsed into Value trees and flattened in kStates order, with
// kMinFloat filling absent start and transition entries. Offsets and string views refer to the
// shared text, so it must be complete before keys are built. Bad input or a value beyond the
// layout's limits ends the run with an error message.
constexpr double kMinFloat = -3.14e100;
// This order is part of the output: the start row, both transition axes and the four emission
// tables are all written by walking it.
const char kStates[4] = {'B', 'M', 'E', 'S'};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "make_segment_data: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The probability tables are Python dictionary literals: `P={'B': {'\u4e00': -3.65, ...}, ...}`.
// This reader handles exactly that shape: nested dicts with string keys and float values.
struct Value {
  // Tells which of the two members below holds the data: `dict` when true, `number` when false.
  // Children sit behind unique_ptr because Value is still incomplete inside its own definition.
  bool is_dict = false;
  double number = 0;
  std::map<std::string, std::unique_ptr<Value>> dict;
};

// Recursive-descent reader over one owned text. `pos_` is the shared cursor: every helper starts
// there and leaves it just past what it consumed, so the order of calls is the grammar.
class LiteralReader {
 public:
  explicit LiteralReader(std::string text) : s_(std::move(text)) {}

  Value read_assignment() {
    // Anything before the first `P=` is ignored, and so is whatever follows the value.
    size_t p = s_.find("P=");
    if (p == std::string::npos) fail("no 'P=' assignment");
    pos_ = p + 2;
    return read_value();
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    std::cerr << "make_segment_data: bad table literal at byte " << pos_ << ": " << why << "\n";
    std::exit(1);
  }
  void skip() {
    // Commas count as blanks, so dict entries need no separator handling and a trailing comma is
    // accepted.
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                s_[pos_] == '\t' || s_[pos_] == ','))
      ++pos_;
  }
  Value read_value() {
    skip();
    if (pos_ >= s_.size()) fail("unexpected end");
    Value v;
    if (s_[pos_] == '{') {
      v.is_dict = true;
      ++pos_;
      for (;;) {
        skip();
        if (pos_ >= s_.size()) fail("unterminated dict");
        if (s_[pos_] == '}') {
          ++pos_;
          break;
        }
        std::string key = read_string();
        skip();
        if (pos_ >= s_.size() || s_[pos_] != ':') fail("expected ':'");
        ++pos_;
        // The recursion handles the nested dicts. A repeated key keeps its last value.
        v.dict[key] = std::make_unique<Value>(read_value());
      }
      return v;
    }
    const char* start = s_.c_str() + pos_;
    char* end = nullptr;
    // strtod stops at the first character that cannot belong to a number, such as ',' or '}', and
    // the terminating null from c_str() bounds it at the end of the text.
    v.number = std::strtod(start, &end);
    if (end == start) fail("expected a number");
    pos_ += static_cast<size_t>(end - start);
    return v;
  }
  std::string read_string() {
    if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) fail("expected a string");
    char quote = s_[pos_++];
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != quote) {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("bad escape");
      char e = s_[pos_++];
      if (e == 'u' || e == 'U') {
        size_t n = e == 'u' ? 4 : 8;
        if (pos_ + n > s_.size()) fail("short unicode escape");
        uint32_t cp = static_cast<uint32_t>(std::stoul(s_.substr(pos_, n), nullptr, 16));
        pos_ += n;
        qm::text::append_utf8(out, cp);
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 't') {
        out += '\t';
      } else {
        out += e;  // \\ \' \"
      }
    }
    if (pos_ >= s_.size()) fail("unterminated string");
    ++pos_;
    return out;
  }

  std::string s_;
  size_t pos_ = 0;
};

// Turns a UTF-8 key back into its code point, with the byte count choosing the form. For E4 B8 80
// the parts are 0x4 << 12, 0x38 << 6 and 0, which give 0x4E00. An empty key or one longer than
// four bytes ends the run.
uint32_t decode_single(const std::string& s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 1) return b[0];
  if (s.size() == 2) return ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
  if (s.size() == 3) return ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
  if (s.size() == 4)
    return ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
  std::cerr << "make_segment_data: emission key is not one character\n";
  std::exit(1);
}

template <class T>
void put(std::string& out, T v) {
  // Copies the value's bytes as they lie in memory, so numbers are stored in the build machine's
  // byte order. Callers name T explicitly because it fixes the field width.
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

[[noreturn]] void too_big(const std::string& what) {
  std::cerr << "make_segment_data: the data does not fit its layout: " << what << "\n";
  std::exit(1);
}

// Byte length of the UTF-8 character that starts with `c` (a continuation byte counts as one).
size_t char_bytes(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

void pad8(std::string& out) { out.append(qm::db::segment_data::align8(out.size()) - out.size(), '\0'); }

}  // namespace

int main(int argc, char** argv) {
  namespace sd = qm::db::segment_data;
  using Slot = sd::Slot;
  if (argc != 7) {
    std::cerr << "usage: make_segment_data DICT PROB_START PROB_TRANS PROB_EMIT OUT_BIN OUT_CPP\n";
    return 2;
  }
  // Word list: "word freq tag" per line. A word listed twice keeps its last frequency; the
  // total counts every line.
  std::string dict = read_file(argv[1]);
  std::vector<std::string> words;  // first-appearance order
  std::unordered_map<std::string, uint64_t> freq;
  uint64_t total = 0;
  std::istringstream lines(dict);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    if (sp == std::string::npos || sp == 0) {
      std::cerr << "make_segment_data: bad dictionary line: " << line << "\n";
      return 1;
    }
    size_t sp2 = line.find(' ', sp + 1);
    std::string word = line.substr(0, sp);
    // The tag is optional. In "ab 12 n" the spaces are at 2 and 5, so 5 - 2 - 1 = 2 characters
    // give "12"; without a second space the rest of the line is taken.
    std::string f_text = line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    char* end = nullptr;
    unsigned long long f = std::strtoull(f_text.c_str(), &end, 10);
    if (f_text.empty() || *end != '\0') {
      std::cerr << "make_segment_data: bad frequency in line: " << line << "\n";
      return 1;
    }
    // Checked here because offset, length and frequency are later packed together into one 64-bit
    // slot.
    if (f > Slot::kMaxFreq) too_big("frequency " + f_text);
    if (word.size() > Slot::kMaxLength) too_big("word of " + std::to_string(word.size()) + " bytes");
    total += f;
    if (freq.insert_or_assign(word, f).second) words.push_back(word);
  }

  // The key text holds every word once; a prefix points at the bytes of the first word that
  // has it.
  std::string text;
  struct Key {
    uint64_t offset, length, freq;
  };
  std::unordered_map<std::string_view, Key> keys;
  keys.reserve(words.size() * 2);
  std::vector<std::string_view> order;  // keys in a fixed order, so the output is reproducible
  std::vector<uint64_t> word_offset;
  // All appends finish before the first string_view into `text` is taken. Growing the string later
  // could reallocate it and leave the views in `keys` and `order` dangling.
  for (const std::string& w : words) {
    word_offset.push_back(text.size());
    text += w;
  }
  if (text.size() > Slot::kMaxOffset) too_big("key text of " + std::to_string(text.size()) + " bytes");
  // Full words go in before any prefix, so a word that also begins a longer word keeps its own
  // offset and frequency.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w(text.data() + word_offset[i], words[i].size());
    auto [it, fresh] = keys.try_emplace(w, Key{word_offset[i], w.size(), freq[words[i]]});
    if (fresh) order.push_back(w);
    else it->second.freq = freq[words[i]];  // a word that was first seen as a prefix
  }
  // Adds each proper prefix that ends on a character boundary, with frequency 0; try_emplace
  // leaves existing keys alone. With the words "ab" and "abc", only "a" is new, since "ab" is
  // already a word.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w(text.data() + word_offset[i], words[i].size());
    for (size_t n = char_bytes(static_cast<unsigned char>(w[0])); n < w.size();
         n += char_bytes(static_cast<unsigned char>(w[n]))) {
      if (keys.try_emplace(w.substr(0, n), Key{word_offset[i], n, 0}).second) order.push_back(w.substr(0, n));
    }
  }
  // 100 keys give 142 + 1 = 143 slots. The result always exceeds the key count, so at least one
  // slot stays empty and probing ends, even with no keys at all.
  const uint64_t slot_count = order.size() * 10 / 7 + 1;  // at most 70% full
  std::vector<uint64_t> slots(slot_count, 0);
  for (std::string_view k : order) {
    const Key& key = keys.at(k);
    const uint64_t h = sd::hash_key(k);
    // Linear probing: length 0 marks a free slot, which works because no key is empty. A probe
    // past the last slot wraps to 0. Where a key lands depends on insertion order, hence the walk
    // over `order` and not over the unordered map.
    uint64_t at = sd::home_slot(h, slot_count);
    while (Slot::length(slots[at]) != 0) at = at + 1 == slot_count ? 0 : at + 1;
    slots[at] = Slot::pack(key.offset, key.length, key.freq, h);
  }

  Value start = LiteralReader(read_file(argv[2])).read_assignment();
  Value trans = LiteralReader(read_file(argv[3])).read_assignment();
  Value emit = LiteralReader(read_file(argv[4])).read_assignment();
  std::vector<std::map<uint32_t, double>> emits(4);  // ascending code points
  for (int i = 0; i < 4; ++i) {
    auto row = emit.dict.find(std::string(1, kStates[i]));
    // A state without a row keeps an empty table, written below with a count of 0.
    if (row == emit.dict.end()) continue;
    for (auto& [k, v] : row->second->dict) emits[i][decode_single(k)] = v->number;
  }

  std::string out(sd::kMagic, 8);
  put<uint64_t>(out, total);
  put<uint32_t>(out, static_cast<uint32_t>(order.size()));
  put<uint32_t>(out, static_cast<uint32_t>(slot_count));
  put<uint32_t>(out, static_cast<uint32_t>(text.size()));
  for (auto& e : emits) put<uint32_t>(out, static_cast<uint32_t>(e.size()));
  // Filler that brings the header to 48 bytes (8 + 8 + 3 * 4 + 4 * 4 + 4), so the doubles after it
  // start on a multiple of 8.
  put<uint32_t>(out, 0);
  for (char s : kStates) {
    auto it = start.dict.find(std::string(1, s));
    put<double>(out, it == start.dict.end() ? kMinFloat : it->second->number);
  }
  // Sixteen doubles, row by `from` and column by `to`. A missing row or a missing cell both yield
  // kMinFloat.
  for (char from : kStates) {
    auto row = trans.dict.find(std::string(1, from));
    for (char to : kStates) {
      double p = kMinFloat;
      if (row != trans.dict.end()) {
        auto it = row->second->dict.find(std::string(1, to));
        if (it != row->second->dict.end()) p = it->second->number;
      }
      put<double>(out, p);
    }
  }
  // 48 bytes plus 4 start and 16 transition doubles make 208. This catches a change to the fields
  // above that kHeaderBytes does not match.
  if (out.size() != sd::kHeaderBytes) too_big("header");
  for (uint64_t s : slots) put<uint64_t>(out, s);
  out += text;
  pad8(out);
  // Per state, all code points come first and then all probabilities, in the same map order, so
  // equal indexes belong together. Three code points take 12 bytes and get 4 bytes of padding
  // before the doubles.
  for (auto& e : emits) {
    for (auto& [cp, p] : e) put<uint32_t>(out, cp);
    pad8(out);
    for (auto& [cp, p] : e) put<double>(out, p);
  }

  {
    std::ofstream bin(argv[5], std::ios::binary | std::ios::trunc);
    bin.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!bin) {
      std::cerr << "make_segment_data: cannot write " << argv[5] << "\n";
      return 1;
    }
  }

  // The checksum in the generated source makes the compiler cache see new data as a change.
  uint64_t h = 1469598103934665603ull;
  // `c` is unsigned so that bytes above 0x7F are not sign-extended into the hash.
  for (unsigned char c : out) h = (h ^ c) * 1099511628211ull;
  std::ofstream cpp(argv[6], std::ios::trunc);
  // The two symbols bracket the embedded bytes, so their distance is the data size; the final zero
  // byte lies outside it. The 16-byte alignment keeps the image's 8-byte offsets aligned in
  // memory. The OUT_BIN path is copied in as given, so the assembler must be able to resolve it
  // from where it runs.
  cpp << "// Generated by make_segment_data; data checksum " << std::hex << h << std::dec << ", "
      << out.size() << " bytes.\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl qm_segment_data_begin\\n\"\n"
      << "        \"qm_segment_data_begin:\\n\"\n"
      << "        \".incbin \\\"" << argv[5] << "\\\"\\n\"\n"
      << "        \".globl qm_segment_data_end\\n\"\n"
      << "        \"qm_segment_data_end:\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n";
  if (!cpp) {
    std::cerr << "make_segment_data: cannot write " << argv[6] << "\n";
    return 1;
  }
  return 0;
}
