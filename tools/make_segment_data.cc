// Build-time converter: turns the word list and the hidden-Markov-model tables of the
// Chinese segmentation data into one compact binary file, and writes a tiny C++ source
// that embeds that file into the library. Runs on the build machine only.
//
// usage: make_segment_data DICT PROB_START PROB_TRANS PROB_EMIT OUT_BIN OUT_CPP
//
// Binary layout (little endian, read with memcpy):
//   char[8]   magic "QMSEGD01"
//   u64       sum of all word frequencies
//   u32       number of word lines
//   u32       byte length of the word text
//   f64[4]    start log-probabilities, states B M E S
//   f64[4][4] transition log-probabilities from x to y (absent = -3.14e100)
//   u32[4]    number of emission entries per state
//   word text: "word freq\n" per line, in file order
//   per state: entries of (u32 code point, f64 log-probability)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf8.h"

namespace {

constexpr double kMinFloat = -3.14e100;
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
  bool is_dict = false;
  double number = 0;
  std::map<std::string, std::unique_ptr<Value>> dict;
};

class LiteralReader {
 public:
  explicit LiteralReader(std::string text) : s_(std::move(text)) {}

  Value read_assignment() {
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
        v.dict[key] = std::make_unique<Value>(read_value());
      }
      return v;
    }
    const char* start = s_.c_str() + pos_;
    char* end = nullptr;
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
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: make_segment_data DICT PROB_START PROB_TRANS PROB_EMIT OUT_BIN OUT_CPP\n";
    return 2;
  }
  // Word list: "word freq tag" per line.
  std::string dict = read_file(argv[1]);
  std::string words;
  uint64_t total = 0;
  uint32_t count = 0;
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
    std::string freq = line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    char* end = nullptr;
    unsigned long long f = std::strtoull(freq.c_str(), &end, 10);
    if (freq.empty() || *end != '\0') {
      std::cerr << "make_segment_data: bad frequency in line: " << line << "\n";
      return 1;
    }
    total += f;
    ++count;
    words += word;
    words += ' ';
    words += std::to_string(f);
    words += '\n';
  }

  Value start = LiteralReader(read_file(argv[2])).read_assignment();
  Value trans = LiteralReader(read_file(argv[3])).read_assignment();
  Value emit = LiteralReader(read_file(argv[4])).read_assignment();

  std::string out("QMSEGD01", 8);
  put<uint64_t>(out, total);
  put<uint32_t>(out, count);
  put<uint32_t>(out, static_cast<uint32_t>(words.size()));
  for (char s : kStates) {
    auto it = start.dict.find(std::string(1, s));
    put<double>(out, it == start.dict.end() ? kMinFloat : it->second->number);
  }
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
  std::vector<std::vector<std::pair<uint32_t, double>>> emits(4);
  for (int i = 0; i < 4; ++i) {
    auto row = emit.dict.find(std::string(1, kStates[i]));
    if (row == emit.dict.end()) continue;
    for (auto& [k, v] : row->second->dict) emits[i].emplace_back(decode_single(k), v->number);
  }
  for (auto& e : emits) put<uint32_t>(out, static_cast<uint32_t>(e.size()));
  out += words;
  for (auto& e : emits)
    for (auto& [cp, p] : e) {
      put<uint32_t>(out, cp);
      put<double>(out, p);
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
  for (unsigned char c : out) h = (h ^ c) * 1099511628211ull;
  std::ofstream cpp(argv[6], std::ios::trunc);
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
