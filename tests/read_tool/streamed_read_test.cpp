// Files above the tag limit are streamed: the window's lines are the same as a whole read
// gives, the footers say only what was read, and no read goes past the byte cap. Files of the
// kernel and pipes never hold the call.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/read/text_read.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

const std::string kDash = "\xE2\x80\x94";

// The numbered lines of a whole read of `content`, without its footers.
std::string body_of(std::string_view content, std::optional<std::int64_t> offset, std::optional<std::uint64_t> limit) {
  std::string all = number_lines(content, offset, limit);
  for (const char* footer : {"\n(showing", "\n... ("})
    if (auto at = all.find(footer); at != std::string::npos) all.resize(at);
  return all;
}

// Over the tag limit: 360,000 numbered lines, some ending in CR LF, one of 3,000 bytes with a
// character across the cut.
struct LargeText {
  TempDir dir;
  std::string content;
  std::filesystem::path path;
  LargeText() {
    for (int i = 1; i <= 360000; ++i) {
      if (i == 1500) content += std::string(1999, 'y') + "\xE2\x82\xAC" + std::string(998, 'z') + "\n";
      else content += fmt::format("line {:07}{}", i, i % 7 == 0 ? "\r\n" : "\n");
    }
    path = dir.write("big.log", content);
  }
};

TEST(ReadStreamed, WindowsOfALargeFileMatchAWholeReadAndSayOnlyWhatWasRead) {
  LargeText t;
  ASSERT_GT(t.content.size(), kTaggedTextBytes);
  struct Case {
    const char* name;
    Json args;
    std::optional<std::int64_t> offset;
    std::optional<std::uint64_t> limit;
    std::string footer;
  };
  const std::vector<Case> cases = {
      {"first lines", {{"limit", 5}}, std::nullopt, 5, "\n... (more lines after line 5 " + kDash + " continue with offset=6)"},
      {"a window with CR LF ends and a cut line", {{"offset", 1498}, {"limit", 4}}, 1498, 4,
       "\n(showing lines 1498-1501; 1497 before, more after)\n... (more lines after line 1501 " + kDash +
           " continue with offset=1502)"},
      {"default limit", Json::object(), std::nullopt, std::nullopt,
       "\n... (more lines after line 2000 " + kDash + " continue with offset=2001)"},
      {"from the end: the whole file is counted", {{"offset", -3}}, -3, std::nullopt, ""},
      {"from the end with a limit", {{"offset", -5}, {"limit", 2}}, -5, 2,
       "\n(showing lines 359996-359997 of 360000; 359995 before, 3 after)\n... (3 more lines after line 359997 " + kDash +
           " continue with offset=359998)"},
      {"up to the last line", {{"offset", 359999}}, 359999, std::nullopt, ""},
      {"past the last line", {{"offset", 400000}}, 400000, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = read_path(t.path, c.args);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
    EXPECT_EQ(r.text, body_of(t.content, c.offset, c.limit) + c.footer) << c.name;
  }
}

TEST(ReadStreamed, OnlyTheShownLinesAreChecked) {
  TempDir dir;
  std::string content = "good line\n" + std::string(kTaggedTextBytes, 'a') + "\ncaf\xE9\n";
  auto p = dir.write("big.txt", content);
  auto r = read_path(p, {{"limit", 1}});
  ASSERT_TRUE(r.ok) << "bytes past the window are never read: " << r.text;
  EXPECT_TRUE(r.text.starts_with("     1\tgood line\n")) << r.text;
  r = read_path(p, {{"offset", 3}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("File is not valid UTF-8: " + p.string())) << r.text;
}

// A sparse file: text lines, then a hole of NUL bytes well past the byte cap.
struct SparseFile {
  TempDir dir;
  std::filesystem::path path = dir.path() / "sparse.log";
  explicit SparseFile(off_t size) {
    std::string head;
    for (int i = 1; i <= 1000; ++i) head += fmt::format("head line {}\n", i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
};

TEST(ReadStreamed, NoReadGoesPastTheByteCap) {
  SparseFile f(static_cast<off_t>(file_tools::kMaxFileReadBytes + (64u << 20)));
  auto r = read_path(f.path, {{"limit", 2}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "     1\thead line 1\n     2\thead line 2\n\n... (more lines after line 2 " + kDash +
                        " continue with offset=3)");
  // Line 1001 is the hole, one line longer than the cap: the line after it cannot be reached,
  // nor can lines counted from the end.
  r = read_path(f.path, {{"offset", 1002}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, fmt::format("Line 1002 lies beyond the first {} bytes of {}, the most one read takes. Use bash to "
                                "read that far (for example `sed -n '1002,+99p'`).",
                                file_tools::kMaxFileReadBytes, f.path.string()));
  r = read_path(f.path, {{"offset", -1}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with(fmt::format("File is larger than the {} bytes one read takes", file_tools::kMaxFileReadBytes)))
      << r.text;
  // The hole's line itself is shown cut, and the read says where it stopped.
  r = read_path(f.path, {{"offset", 1001}, {"limit", 1}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("  1001\t" + std::string(kLineCutBytes, '\0') + "... (line truncated, ")) << r.text.size();
  EXPECT_TRUE(r.text.ends_with(fmt::format("\n... (reading stopped after {} bytes, the most one read takes; use bash for "
                                           "the rest of the file)",
                                           file_tools::kMaxFileReadBytes)))
      << r.text.substr(r.text.size() - 200);
}

TEST(ReadStreamed, KernelFilesAndPipesNeverHoldTheCall) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool ok;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {fifo.string(), false, "Not a regular file: " + fifo.string()},
      // Reported as 0 bytes, endless in truth; refused after its first bytes.
      {"/proc/self/pagemap", false, "Binary file detected, cannot read as text: /proc/self/pagemap"},
      {"/proc/self/status", true, "[/proc/self/status#"},
  };
  for (const auto& c : cases) {
    auto r = read_path(c.path);
    EXPECT_EQ(r.ok, c.ok) << c.path << ": " << r.text;
    EXPECT_TRUE(r.text.starts_with(c.starts)) << c.path << ": " << r.text.substr(0, 300);
  }
  // The kernel log blocks a plain read until a message comes; as root it opens, and the read
  // answers at once, whatever it holds.
  (void)read_path("/proc/kmsg");
}

}  // namespace
}  // namespace qm::agent::read::test
