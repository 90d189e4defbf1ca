#include "agent-core/tools/read/text_read.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/read/read_log.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

namespace {

// The first bytes of a line kept for showing it: the cut, and the bytes after it that decide
// where the last whole character before the cut ends.
constexpr std::size_t kLineKeptBytes = kLineCutBytes + 4;
constexpr std::size_t kChunkBytes = 65536;

std::string utf8_message(const ReadArgs& args) {
  return "File is not valid UTF-8: " + args.path +
         ". It may use another text encoding (try `iconv -f <encoding> -t utf-8` in bash) or be a binary format "
         "(inspect it with `file` in bash).";
}

std::string binary_message(const ReadArgs& args) { return binary_refusal(args.path); }

std::string read_failure(int err) { return std::string("Failed to read file: ") + std::strerror(err); }

// The 0-based first line of the window over `total` lines.
std::uint64_t window_start(std::optional<std::int64_t> offset, std::uint64_t total) {
  if (offset && *offset >= 1) return std::min(static_cast<std::uint64_t>(*offset - 1), total);
  if (offset && *offset < 0) {
    // |offset| without overflow for INT64_MIN.
    const std::uint64_t back = static_cast<std::uint64_t>(-(*offset + 1)) + 1;
    return back <= total ? total - back : 0;
  }
  return 0;
}

// One numbered line; `kept` holds at least the line's first kLineKeptBytes bytes, `length` is
// the whole line's.
void append_numbered(std::string& out, std::uint64_t number, std::string_view kept, std::uint64_t length) {
  out += fmt::format("{:>6}\t", number);
  if (length > kLineCutBytes) {
    out.append(kept.substr(0, utf8_floor(kept, kLineCutBytes)));
    out += fmt::format("... (line truncated, {} chars total)", length);
  } else {
    out.append(kept);
  }
  out += '\n';
}

std::string known_total_footers(std::uint64_t s, std::uint64_t e, std::uint64_t total) {
  std::string out;
  if (s > 0 && e < total)
    out += fmt::format("\n(showing lines {}-{} of {}; {} before, {} after)", s + 1, e, total, s, total - e);
  if (e < total)
    out += fmt::format("\n... ({} more lines after line {} \xE2\x80\x94 continue with offset={})", total - e, e, e + 1);
  return out;
}

// Appends up to `want` bytes in all from the file; a read that would block ends the file.
// The error number of a failed read, or 0.
int read_up_to(int fd, std::string& out, std::size_t want) {
  char buf[kChunkBytes];
  while (out.size() < want) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return 0;
}

// The lines of an open file, one at a time, from a buffer of one chunk; never more than
// kMaxFileReadBytes are read from the file.
class LineReader {
 public:
  LineReader(int fd, std::string first, std::uint64_t consumed)
      : fd_(fd), buf_(std::move(first)), consumed_(consumed) {}

  // The next line, without its end ("\n", or "\r\n"): its first bytes into `kept` (when
  // given) and its whole length. False when no line is left.
  bool next(std::string* kept, std::uint64_t& length) {
    if (kept) kept->clear();
    length = 0;
    bool any = false;
    char last = 0;
    for (;;) {
      if (pos_ == buf_.size() && !fill()) return any;
      any = true;
      const char* start = buf_.data() + pos_;
      const std::size_t avail = buf_.size() - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const std::size_t piece = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
      if (kept && kept->size() < kLineKeptBytes) kept->append(start, std::min(piece, kLineKeptBytes - kept->size()));
      if (piece > 0) last = start[piece - 1];
      length += piece;
      pos_ += piece;
      if (nl) {
        ++pos_;
        if (length > 0 && last == '\r') {
          --length;
          if (kept && kept->size() > length) kept->resize(static_cast<std::size_t>(length));
        }
        return true;
      }
    }
  }

  // Whether a byte follows what was read (reading one more chunk when needed).
  bool more() { return pos_ < buf_.size() || fill(); }
  bool capped() const { return capped_; }
  int error() const { return error_; }

 private:
  bool fill() {
    if (end_) return false;
    if (consumed_ >= file_tools::kMaxFileReadBytes) {
      capped_ = true;
      end_ = true;
      return false;
    }
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, file_tools::kMaxFileReadBytes - consumed_)));
    pos_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) error_ = errno;
        buf_.clear();
        end_ = true;
        return false;
      }
      buf_.resize(static_cast<std::size_t>(n));
      consumed_ += static_cast<std::uint64_t>(n);
      return true;
    }
  }

  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t consumed_;
  bool end_ = false;
  bool capped_ = false;
  int error_ = 0;
};

std::expected<std::string, std::string> read_whole(const ReadFiles& files, const std::filesystem::path& path,
                                                   const ReadArgs& args, const std::string& content) {
  if (!text::is_valid_utf8(content)) return std::unexpected(utf8_message(args));
  std::string out;
  if (auto tag = files.record(path, content)) out = "[" + args.path + "#" + *tag + "]\n";
  std::size_t shown = 0, total = 0;
  out += number_lines(content, args.offset, args.limit, &shown, &total);
  log_info("🔧 [tool-result] read: returned {} lines from \"{}\" (total: {})", shown, args.path, total);
  return out;
}

// A file too large to tag: the window is streamed. Lines before it are only counted, the
// window's lines are kept as far as they are shown, and reading stops after the window. The
// total is known only when a window counted from the end made the read go through the file.
std::expected<std::string, std::string> read_streamed(int fd, std::string first, const ReadArgs& args) {
  const std::uint64_t first_size = first.size();
  LineReader lines(fd, std::move(first), first_size);
  std::optional<std::uint64_t> total;
  std::uint64_t length = 0;
  std::uint64_t s = 0;
  if (args.offset && *args.offset < 0) {
    std::uint64_t n = 0;
    while (lines.next(nullptr, length)) ++n;
    if (lines.error()) return std::unexpected(read_failure(lines.error()));
    if (lines.capped())
      return std::unexpected(fmt::format(
          "File is larger than the {} bytes one read takes, so lines counted from its end cannot be found: {}. Read "
          "it with a positive offset, or use bash (for example `tail -n {}`).",
          file_tools::kMaxFileReadBytes, args.path, static_cast<std::uint64_t>(-(*args.offset + 1)) + 1));
    total = n;
    s = window_start(args.offset, n);
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(read_failure(errno));
    lines = LineReader(fd, std::string(), 0);
  } else {
    s = window_start(args.offset, UINT64_MAX);
  }

  std::uint64_t i = 0;
  while (i < s && lines.next(nullptr, length)) ++i;
  if (lines.error()) return std::unexpected(read_failure(lines.error()));
  // The cap cut the last line skipped (or came before it): the window's first line lies past it.
  if (lines.capped())
    return std::unexpected(fmt::format(
          "Line {} lies beyond the first {} bytes of {}, the most one read takes. Use bash to read that far (for "
          "example `sed -n '{},+99p'`).",
          s + 1, file_tools::kMaxFileReadBytes, args.path, s + 1));
  if (i < s) {
    total = i;  // the offset is past the last line: an empty window, as for a small file
    s = i;
  }

  const std::uint64_t count = args.limit.value_or(kDefaultLineLimit);
  std::string out;
  std::string kept;
  std::uint64_t e = s;
  while (e - s < count && out.size() < kStreamedWindowBytes && lines.next(&kept, length)) {
    const std::string_view shown =
        length > kLineCutBytes ? std::string_view(kept).substr(0, utf8_floor(kept, kLineCutBytes)) : std::string_view(kept);
    if (!text::is_valid_utf8(shown)) return std::unexpected(utf8_message(args));
    append_numbered(out, e + 1, kept, length);
    ++e;
  }
  if (lines.error()) return std::unexpected(read_failure(lines.error()));

  if (total) {
    out += known_total_footers(s, e, *total);
  } else if (lines.more()) {
    if (s > 0) out += fmt::format("\n(showing lines {}-{}; {} before, more after)", s + 1, e, s);
    out += fmt::format("\n... (more lines after line {} \xE2\x80\x94 continue with offset={})", e, e + 1);
  } else if (lines.capped()) {
    out += fmt::format("\n... (reading stopped after {} bytes, the most one read takes; use bash for the rest of the file)",
                       file_tools::kMaxFileReadBytes);
  }
  log_info("🔧 [tool-result] read: returned {} lines from \"{}\" (total: {})", e - s, args.path,
           total ? fmt::format("{}", *total) : std::string("not counted"));
  return out;
}

}  // namespace

std::string binary_refusal(std::string_view source) {
  return "Binary file detected, cannot read as text: " + std::string(source) +
         ". Inspect it with the bash tool instead (for example `file`, `strings | head`, `xxd | head`, or "
         "`unzip -l` / `tar -tf` for archives).";
}

std::string number_lines(std::string_view content, std::optional<std::int64_t> offset,
                         std::optional<std::uint64_t> limit, std::size_t* shown, std::size_t* total_out) {
  std::vector<std::string_view> lines = split_lines(content);
  const std::uint64_t total = lines.size();
  const std::uint64_t s = window_start(offset, total);
  const std::uint64_t count = limit.value_or(kDefaultLineLimit);
  const std::uint64_t e = count > total - s ? total : s + count;

  std::string out;
  for (std::uint64_t i = s; i < e; ++i) append_numbered(out, i + 1, lines[i], lines[i].size());
  out += known_total_footers(s, e, total);
  if (shown) *shown = static_cast<std::size_t>(e - s);
  if (total_out) *total_out = static_cast<std::size_t>(total);
  return out;
}

std::expected<std::string, std::string> read_text_file(const ReadFiles& files, int fd, const struct stat& st,
                                                       const std::filesystem::path& path, const ReadArgs& args) {
  // The binary test first: a file of NUL bytes (a sparse file, /proc/self/pagemap) is refused
  // after its first few kilobytes.
  std::string first;
  if (int err = read_up_to(fd, first, kBinarySniffBytes)) return std::unexpected(read_failure(err));
  if (has_nul_within(first, kBinarySniffBytes)) return std::unexpected(binary_message(args));
  const bool small = static_cast<std::uint64_t>(st.st_size) <= kTaggedTextBytes;
  if (small && first.size() == kBinarySniffBytes) {
    if (int err = read_up_to(fd, first, kTaggedTextBytes + 1)) return std::unexpected(read_failure(err));
  }
  if (first.size() <= kTaggedTextBytes && (small || first.size() < kBinarySniffBytes))
    return read_whole(files, path, args, first);
  return read_streamed(fd, std::move(first), args);
}

}  // namespace qm::agent::read
