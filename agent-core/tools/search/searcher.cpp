#include "agent-core/tools/search/searcher.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <re2/filtered_re2.h>

#include "platform/text/utf8.h"

namespace qm::tools::search {
namespace {

constexpr std::int64_t kProgramLimit = 104857600;  // 100 MiB for the compiled program
constexpr int kNestingLimit = 250;
constexpr std::size_t kMapAbove = 16u << 20;  // files above this are mapped, not read

// Groups nested deeper than the limit: patterns come from models, and a deep nest only costs.
bool nests_too_deep(std::string_view p) {
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      if (++depth > kNestingLimit) return true;
    } else if (c == ')') {
      depth = depth > 0 ? depth - 1 : 0;
    }
  }
  return false;
}

void utf16_to_utf8(std::string_view bytes, bool big_endian, std::string& out) {
  out.clear();
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    text::append_utf8(out, u);
  }
  if (i < bytes.size()) text::append_utf8(out, 0xFFFD);  // an odd last byte
}

// The options every matcher of a search is built with.
re2::RE2::Options matcher_options(const MatcherOptions& options) {
  re2::RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  o.set_case_sensitive(!options.case_insensitive);
  o.set_max_mem(kProgramLimit);
  // The search runs over a whole file at once, so "^" and "$" must see line ends in both modes;
  // outside multi-line mode nothing may cross a newline.
  if (options.multiline) {
    o.set_dot_nl(true);
  } else {
    o.set_never_nl(true);
  }
  return o;
}

// Whether a flag group inside the pattern ("(?i)", "(?is:...)") may turn case folding on.
bool folds_case_inside(std::string_view p) {
  for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < p.size() && p[i] != ')' && p[i] != ':'; ++i)
      if (p[i] == 'i') return true;
  }
  return false;
}

bool ascii_lower_at(const char* p, std::string_view atom) {
  for (std::size_t i = 0; i < atom.size(); ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != atom[i]) return false;
  }
  return true;
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether `text` holds `atom` (ASCII, lower case) in any ASCII case: memchr on a byte of the
// atom that has one case only when there is one, else on both cases of its first letter.
bool contains_any_case(std::string_view text, std::string_view atom) {
  if (atom.empty()) return true;
  if (atom.size() > text.size()) return false;
  const char* begin = text.data();
  const char* end = begin + (text.size() - atom.size()) + 1;  // one past the last possible start
  std::size_t k = 0;
  while (k < atom.size() && is_lower_letter(atom[k])) ++k;
  auto find = [&](char c, const char* from, std::size_t shift) -> const char* {
    const char* limit = end + shift;
    if (from >= limit) return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(limit - from)));
  };
  if (k < atom.size()) {
    for (const char* p = find(atom[k], begin + k, k); p; p = find(atom[k], p + 1, k))
      if (ascii_lower_at(p - k, atom)) return true;
    return false;
  }
  const char lo = atom[0];
  const char up = static_cast<char>(lo - 'a' + 'A');
  const char* next_lo = find(lo, begin, 0);
  const char* next_up = find(up, begin, 0);
  while (next_lo || next_up) {
    const bool take_lo = !next_up || (next_lo && next_lo < next_up);
    const char* hit = take_lo ? next_lo : next_up;
    if (ascii_lower_at(hit, atom)) return true;
    if (take_lo) {
      next_lo = find(lo, hit + 1, 0);
    } else {
      next_up = find(up, hit + 1, 0);
    }
  }
  return false;
}

}  // namespace

struct LiteralFilter::Impl {
  re2::FilteredRE2 filter{3};
  std::vector<std::string> atoms;
};

LiteralFilter::LiteralFilter() : impl_(std::make_unique<Impl>()) {}
LiteralFilter::~LiteralFilter() = default;

std::unique_ptr<const LiteralFilter> LiteralFilter::build(const std::string& pattern, const MatcherOptions& options) {
  if (options.case_insensitive || folds_case_inside(pattern) || nests_too_deep(pattern)) return nullptr;
  std::unique_ptr<LiteralFilter> f(new LiteralFilter());
  int id = 0;
  if (f->impl_->filter.Add("(?m)" + pattern, matcher_options(options), &id) != re2::RE2::NoError) return nullptr;
  f->impl_->filter.Compile(&f->impl_->atoms);
  if (f->impl_->atoms.empty()) return nullptr;
  for (const std::string& a : f->impl_->atoms)
    for (const char c : a)
      if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
  return f;
}

bool LiteralFilter::may_match(std::string_view text) const {
  std::vector<int> present;
  for (std::size_t i = 0; i < impl_->atoms.size(); ++i)
    if (contains_any_case(text, impl_->atoms[i])) present.push_back(static_cast<int>(i));
  std::vector<int> possible;
  impl_->filter.AllPotentials(present, &possible);
  return !possible.empty();
}

std::expected<std::unique_ptr<re2::RE2>, std::string> compile_matcher(const std::string& pattern,
                                                                      const MatcherOptions& options) {
  if (nests_too_deep(pattern)) return std::unexpected(std::string("nesting limit exceeded"));
  auto re = std::make_unique<re2::RE2>("(?m)" + pattern, matcher_options(options));
  if (!re->ok()) {
    std::string err = re->error();
    // The flag prefix is ours; the message shows the pattern as given.
    if (auto at = err.find("(?m)"); at != std::string::npos) err.erase(at, 4);
    return std::unexpected(std::move(err));
  }
  return re;
}

FileText::~FileText() { release_map(); }

void FileText::release_map() {
  if (map_) ::munmap(map_, map_len_);
  map_ = nullptr;
  map_len_ = 0;
}

FileText::Load FileText::load(const std::string& path, std::uint64_t cap, const Admit& admit) {
  release_map();
  text_ = {};
  truncated_ = false;
  // Non-blocking: a FIFO or a device swapped in for a listed file must not hold the search.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Load::Failed;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Load::Failed;
  }
  if (admit && !admit(st)) {
    ::close(fd);
    return Load::Refused;
  }
  std::string_view bytes;
  bool ok = true;
  bool nul_seen = true;  // whether the text may hold a NUL byte: unknown unless read below
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMapAbove) {
    const std::size_t len = static_cast<std::size_t>(std::min(size, cap));
    truncated_ = size > cap;
    void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ok = false;
    } else {
      map_ = p;
      map_len_ = len;
      bytes = {static_cast<const char*>(p), map_len_};
    }
  } else {
    // Read to the end whatever the reported size says (the file may grow, and files of the
    // kernel report 0), but never past the cap.
    std::size_t have = 0;
    nul_seen = false;
    const std::size_t limit = static_cast<std::size_t>(cap);
    std::size_t want = std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024, limit + 1);
    if (buffer_.size() < want) buffer_.resize(want);
    for (;;) {
      if (have == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, limit + 1));
      const std::size_t asked = buffer_.size() - have;
      const ssize_t n = ::read(fd, buffer_.data() + have, asked);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // a read error (or a file that would block) ends the file: what was read is searched
      }
      if (n == 0) break;
      const std::size_t from = have;
      have += static_cast<std::size_t>(n);
      // The search ends at the first NUL byte (binary data), so reading stops there too,
      // unless the text is UTF-16, where NUL bytes are half of every ASCII character.
      const bool utf16 = have >= 2 && ((buffer_[0] == '\xFF' && buffer_[1] == '\xFE') ||
                                       (buffer_[0] == '\xFE' && buffer_[1] == '\xFF'));
      if (utf16) {
        nul_seen = true;
      } else if (std::memchr(buffer_.data() + from, 0, have - from)) {
        nul_seen = true;
        break;
      }
      if (have > limit) {
        have = limit;
        truncated_ = true;
        break;
      }
      // A short read that brings a regular file to exactly its reported size is its end: the
      // read that would return 0 is one system call of five per small file. A file that grew
      // fills the extra byte asked for, and kernel files (size 0, or a page that holds less)
      // go on to the read that returns 0.
      if (size > 0 && have == size && static_cast<std::size_t>(n) < asked) break;
    }
    bytes = {buffer_.data(), have};
  }
  ::close(fd);
  if (!ok) return Load::Failed;

  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    utf16_to_utf8(bytes.substr(2), bytes[0] == '\xFE', converted_);
    bytes = converted_;
    nul_seen = true;
  }
  // Binary data: the search ends at the line that holds the first NUL byte. (The read above
  // has already looked at every byte it read; the text is not scanned twice.)
  if (const void* nul = nul_seen ? std::memchr(bytes.data(), 0, bytes.size()) : nullptr) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
    bytes = bytes.substr(0, detail::line_start(bytes, at, 0));
  }
  text_ = bytes;
  return Load::Loaded;
}

}  // namespace qm::tools::search
