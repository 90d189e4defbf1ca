// The files manifest of a skill folder and the content hash, with Debian's b3sum as the oracle
// of every digest.

#include <gtest/gtest.h>

#include <fstream>

#include "src/skills/manifest.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::skills {
namespace {
namespace fs = std::filesystem;

// Builds skill folders in a temporary directory and checks which files build_files_manifest lists,
// in what order and with what digests, and when it returns an error instead. The b3sum helper is
// then also the reference for compute_skill_content_hash, whose input the last test puts together
// byte by byte. Files must be written before either side is called, since both the manifest and
// b3sum read from disk. Writing to an existing path replaces its content.
void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// b3sum's digest of a file.
std::string b3sum(const fs::path& file) {
  // Without names the output starts with the digest itself, so the first 64 characters are the
  // 32-byte digest in hex. If the command prints nothing, substr gives an empty string rather than
  // throwing.
  auto r = test::run_child({{"b3sum", "--no-names", file.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

TEST(FilesManifest, ListsPlainFilesSortedWithTheirDigests) {
  test::TempFolder t("skills");
  const fs::path s = t / "skill";
  write(s / "SKILL.md", "---\nname: x\n---\nbody\n");
  write(s / "b/z.txt", "zz");
  write(s / "b/a.txt", "");
  write(s / "B.txt", "upper sorts first");
  // Order goes by the bytes of the whole relative path: '-' is 0x2d and '/' is 0x2f, so a-b comes
  // before a/c. Sorting folder by folder would visit a before a-b and break this.
  write(s / "a-b", "dash sorts before slash");
  write(s / "a/c", "nested");
  // Skipped: dot entries at any depth, links, the four tool folders, a name that is not UTF-8.
  write(s / ".git/config", "x");
  write(s / "b/.hidden", "x");
  write(s / "venv/lib.py", "x");
  write(s / "target/out", "x");
  write(s / "__pycache__/m.pyc", "x");
  write(s / "node_modules/p/index.js", "x");
  write(s / "b/node_modules/q.js", "x");
  write(s / std::string("bad\xff"), "x");
  fs::create_symlink(s / "SKILL.md", s / "link.md");
  fs::create_directory_symlink(s / "b", s / "linkdir");
  // A file named like a skipped folder is a file.
  write(s / "a/target", "file, not folder");

  auto m = build_files_manifest(s);
  ASSERT_TRUE(m) << m.error();
  std::vector<std::string> paths;
  for (const auto& f : *m) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "SKILL.md", "a-b", "a/c", "a/target", "b/a.txt", "b/z.txt"}));
  for (const auto& f : *m) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(f.hash, b3sum(s / f.path));
    EXPECT_EQ(f.size, fs::file_size(s / f.path));
    EXPECT_FALSE(f.executable);
  }
}

TEST(FilesManifest, FileCountLimit) {
  test::TempFolder t("skills");
  for (int i = 0; i < 500; ++i) write(t / "s" / ("f" + std::to_string(i)), "x");
  auto ok = build_files_manifest(t / "s");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 500u);
  // Exactly 500 files pass. The count covers the whole tree, so this 501st file tips it over
  // although it sits in a subfolder.
  write(t / "s/sub/one-more", "x");
  auto over = build_files_manifest(t / "s");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "skill " + (t / "s").string() + " has more than 500 files");
}

TEST(FilesManifest, ByteLimitAtItsEdge) {
  test::TempFolder t("skills");
  // The limit is 50 * 1024 * 1024 bytes. These two files add up to exactly that and pass; the
  // single byte of s/c then makes 52,428,801.
  write(t / "s/a", std::string(52'428'800 - 10, 'a'));
  write(t / "s/b", std::string(10, 'b'));
  auto ok = build_files_manifest(t / "s");
  ASSERT_TRUE(ok) << ok.error();
  write(t / "s/c", "c");
  auto over = build_files_manifest(t / "s");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "skill " + (t / "s").string() + " is larger than 52428800 bytes");
}

TEST(FilesManifest, UnreadableFolderFails) {
  EXPECT_FALSE(build_files_manifest("/nonexistent/skill/folder"));
}

TEST(ContentHash, MatchesB3sumOverTheEntryBytes) {
  test::TempFolder t("skills");
  using F = catalog::SkillFile;
  const std::string h1(64, 'a'), h2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::vector<std::vector<F>> manifests = {
      {},
      {F{"SKILL.md", h1, 12, false}},
      {F{"SKILL.md", h1, 12, false}, F{"bin/run.sh", h2, 99, true}},
  };
  for (const auto& m : manifests) {
    std::string bytes;
    for (const auto& f : m) {
      // An entry is path, zero byte, hex digest, flag byte, zero byte: SKILL.md gives 8 + 1 + 64 +
      // 1 + 1 = 75 bytes. The zero bytes need push_back, because appending "\0" as a C string adds
      // nothing.
      bytes += f.path;
      bytes.push_back('\0');
      bytes += f.hash;
      bytes.push_back(f.executable ? '\1' : '\0');
      bytes.push_back('\0');
    }
    write(t / "input", bytes);
    EXPECT_EQ(compute_skill_content_hash(m), b3sum(t / "input")) << m.size();
  }
  // The size plays no part; the executable flag and the order do.
  std::vector<F> a = {F{"x", h1, 1, false}, F{"y", h2, 1, false}};
  std::vector<F> sized = {F{"x", h1, 777, false}, F{"y", h2, 5, false}};
  std::vector<F> exec = {F{"x", h1, 1, true}, F{"y", h2, 1, false}};
  std::vector<F> swapped = {F{"y", h2, 1, false}, F{"x", h1, 1, false}};
  EXPECT_EQ(compute_skill_content_hash(a), compute_skill_content_hash(sized));
  EXPECT_NE(compute_skill_content_hash(a), compute_skill_content_hash(exec));
  EXPECT_NE(compute_skill_content_hash(a), compute_skill_content_hash(swapped));
}

}  // namespace
}  // namespace qm::skills
