/*
 * Covers the common ground the file tools stand on: turning JSON arguments into structs,
 * describing bad UTF-8, reading and writing local files, judging whether a write is blocked, and
 * making paths absolute. The two small structs serve as samples for the argument reader. The file
 * tests use a real temporary folder, because modes, links and times are what they check.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent-core/tools/files/frame.h"
#include "tests/support/temp_folder.h"

namespace qm::file_tools {
namespace {

namespace fs = std::filesystem;

// One required and one optional field, so both a missing field and a wrong type can be provoked.
// The reader relies on the static read_json to build the value.
struct Args {
  std::string path;
  std::optional<bool> flag;
  static constexpr std::string_view json_name = "Args";
  static Args read_json(json::Record& r) {
    Args a;
    a.path = r.req<std::string>("path");
    a.flag = r.or_default<std::optional<bool>>("flag");
    return a;
  }
};

// With no required field, even null arguments can be read.
struct AllOptional {
  std::optional<std::string> pattern;
  static constexpr std::string_view json_name = "AllOptional";
  static AllOptional read_json(json::Record& r) { return {r.or_default<std::optional<std::string>>("pattern")}; }
};

TEST(ParseToolArgs, ReadsObjectsAndReportsTheFirstFailure) {
  auto ok = parse_tool_args<Args>(agent::Json::parse(R"({"path":"a","extra":[1]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, "a");

  EXPECT_TRUE(parse_tool_args<AllOptional>(agent::Json(nullptr)));
  auto null_required = parse_tool_args<Args>(agent::Json(nullptr));
  ASSERT_FALSE(null_required);
  EXPECT_TRUE(null_required.error().message.starts_with("failed to parse tool arguments: invalid type: null"))
      << null_required.error().message;

  auto missing = parse_tool_args<Args>(agent::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to parse tool arguments: missing field `path`");

  // The text "true" is not converted to a boolean; a wrong type is an error even in an optional
  // field.
  auto wrong = parse_tool_args<Args>(agent::Json::parse(R"({"path":"a","flag":"true"})"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("invalid type: string \"true\", expected a boolean"), std::string::npos);

  // Text that was no JSON reaches the tool as a string and is parsed here.
  auto broken = parse_tool_args<Args>(agent::Json("{\"path\": "));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("failed to parse tool arguments: ")) << broken.error().message;
}

TEST(Utf8Error, DescribesTheFirstBadSequence) {
  // The bytes e2 82 begin a sequence of three. Followed by A, they are 2 invalid bytes; at the end
  // of the text, they are merely incomplete. The bytes ed a0 80 would encode a surrogate, which
  // UTF-8 forbids, so the fault already lies with the first byte and the length is 1.
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"plain é", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.want);
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split because b is a
  // hex digit and would otherwise join the escape.
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(LocalFileAccess, WriteReplacesThroughARenameAndKeepsTheMode) {
  qm::test::TempFolder tmp;
  LocalFileAccess fsa;
  fs::path f = tmp.path() / "script.sh";
  ASSERT_TRUE(fsa.write(f, "one"));
  ::chmod(f.c_str(), 0640);
  // Replacing by rename puts a new file in the old one's place, so the mode 0640 set above
  // survives only if the write carries it over.
  ASSERT_TRUE(fsa.write(f, "two"));
  EXPECT_EQ(*fsa.read(f), "two");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(fsa.set_executable(f));
  ::stat(f.c_str(), &st);
  // Execute is added only where read is already granted: owner 6 becomes 7, group 4 becomes 5, and
  // others stay at 0.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A link is written through: the link stays, the file it names changes.
  fs::create_symlink(f, tmp.path() / "link");
  ASSERT_TRUE(fsa.write(tmp.path() / "link", "three"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "link"));
  EXPECT_EQ(*fsa.read(f), "three");

  // Writing does not create missing parent folders, and the failed attempt leaves none behind.
  EXPECT_FALSE(fsa.write(tmp.path() / "missing" / "f", "x"));
  EXPECT_FALSE(fsa.exists(tmp.path() / "missing"));
  auto meta = fsa.metadata(tmp.path());
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_dir);
  EXPECT_FALSE(meta->is_file);

  // The modification time is what the standard library reads for the file, to the nanosecond,
  // before 1970 too; through a link, the file's.
  for (const auto since_epoch : {std::chrono::nanoseconds{1'700'000'000'123'456'789}, std::chrono::nanoseconds{-86'400'500'000'000}}) {
    // The second time is 86400.5 seconds before 1970. Rounding down gives -86401 seconds plus
    // 500,000,000 nanoseconds; rounding towards zero would leave a negative nanosecond part, which
    // utimensat rejects. UTIME_OMIT leaves the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count()),
                                static_cast<long>((since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch)).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    auto file = fsa.metadata(tmp.path() / "link");
    ASSERT_TRUE(file && file->modified);
    EXPECT_TRUE(file->is_file);
    EXPECT_EQ(*file->modified, fs::last_write_time(f));
    EXPECT_EQ(std::chrono::file_clock::to_sys(*file->modified).time_since_epoch(), since_epoch);
  }
}

TEST(ProtectedWriteBlock, JudgesTheTargetBehindALink) {
  qm::test::TempFolder tmp;
  fs::create_directories(tmp.path() / "guarded");
  fs::create_symlink(tmp.path() / "guarded", tmp.path() / "innocent");
  std::string guarded = (tmp.path() / "guarded").string();
  ProtectedWriteCheck check = [&](const std::string& p, const std::optional<fs::path>&) -> std::optional<std::string> {
    if (p.starts_with(guarded + "/")) return "Write blocked: " + p;
    return std::nullopt;
  };
  // new.txt does not exist yet, so the link has to be resolved in its parent folder for the check
  // to see the real place.
  auto block = protected_write_block(check, (tmp.path() / "innocent" / "new.txt").string(), std::nullopt);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, "Write blocked: " + guarded + "/new.txt");
  EXPECT_FALSE(protected_write_block(check, (tmp.path() / "other.txt").string(), std::nullopt));
  // An empty check blocks nothing, even for a path inside the guarded folder.
  EXPECT_FALSE(protected_write_block({}, guarded + "/x", std::nullopt));
}

TEST(MakeAbsolute, ResolvesDotsWithoutLinks) {
  // The dots are worked out from the text alone, so /a/b need not exist.
  EXPECT_EQ(*make_absolute("/a/./b/../c"), fs::path("/a/c"));
  // The trailing slash must be dropped, because fs::path treats "/a/b/" and "/a/b" as unequal.
  EXPECT_EQ(*make_absolute("/a/b/"), fs::path("/a/b"));
  EXPECT_EQ(make_absolute("").error(), "cannot make an empty path absolute");
  EXPECT_EQ(*make_absolute("x"), fs::current_path() / "x");
}

}  // namespace
}  // namespace qm::file_tools
