/*
 * Builds small folder trees on the real disk and checks which URL paths resolve_asset_path turns
 * into a file below a given root, and what read_asset_file then agrees to read. The two calls form
 * a sequence: the first yields a path, the second opens it later, so one test changes the disk
 * between them. Refused targets mostly exist, which ties a refusal to the scope and not to a
 * missing file. The remaining tests cover unusable roots and the choice of media type.
 */
#include "platform/shell/asset_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using qm::shell::resolve_asset_path;

namespace {

// Adds no percent-encoding, so it only suits names that need none; the row with a space and "ü"
// spells out its escapes by hand.
std::string url_of(const fs::path& p) { return p.string(); }

TEST(AssetScope, ServesInsideAtAnyDepthAndRefusesEverythingElse) {
  qm::test::TempFolder t("asset");
  const fs::path root = t.path() / "app";
  t.write("app/top.png", "a");
  t.write("app/images/2026/01/deep/x.png", "b");
  t.write("app/with space/ü.png", "c");
  t.write("app2/prefix-trick.png", "d");  // shares the root's text prefix
  t.write("outside/secret.txt", "e");
  fs::create_directories(root / "links");
  fs::create_symlink(t.path() / "outside/secret.txt", root / "links/escape.txt");
  fs::create_symlink(t.path() / "outside", root / "links/dir-escape");
  fs::create_symlink(root / "top.png", root / "links/inner.png");

  struct Case {
    std::string url_path;
    bool served;
  };
  const std::string r = root.string();
  // Escapes must be decoded before the scope check: "/images/..%2f..%2foutside/secret.txt" becomes
  // "/images/../../outside/secret.txt", which climbs out of the root to a file that exists.
  const Case cases[] = {
      {url_of(root / "top.png"), true},
      {url_of(root / "images/2026/01/deep/x.png"), true},
      {r + "/with%20space/%C3%BC.png", true},
      {url_of(root / "links/inner.png"), true},           // a link that stays inside
      {url_of(root / "links/escape.txt"), false},         // a link that leaves
      {url_of(root / "links/dir-escape/secret.txt"), false},
      {url_of(t.path() / "app2/prefix-trick.png"), false},
      {url_of(t.path() / "outside/secret.txt"), false},
      {r + "/../outside/secret.txt", false},
      {r + "/%2e%2e/outside/secret.txt", false},
      {r + "/images/..%2f..%2foutside/secret.txt", false},
      {"/etc/passwd", false},
      {"etc/passwd", false},                               // not absolute
      {r, false},                                          // the folder itself is no file
      {r + "/images", false},
      {r + "/missing.png", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = resolve_asset_path(c.url_path, root);
    EXPECT_EQ(got.has_value(), c.served) << c.url_path;
    // rfind with position 0 is a starts-with test. The added "/" matters, since "app2" also begins
    // with "app".
    if (got) {
      EXPECT_EQ(got->string().rfind(fs::canonical(root).string() + "/", 0), 0u);
    }
  }
}

// What was checked is what is read: a file swapped for a link or a named pipe after the check
// is refused, and a named pipe answers without waiting for a writer.
TEST(AssetScope, ReadsOnlyTheCheckedRegularFile) {
  qm::test::TempFolder t("asset");
  const fs::path root = t.path() / "app";
  t.write("app/a.png", "image");
  t.write("app/b.png", "image");
  t.write("outside/secret.txt", "secret");
  auto a = resolve_asset_path((root / "a.png").string(), root);
  auto b = resolve_asset_path((root / "b.png").string(), root);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qm::shell::read_asset_file(*a), "image");

  fs::remove(root / "a.png");
  fs::create_symlink(t.path() / "outside/secret.txt", root / "a.png");
  fs::remove(root / "b.png");
  ASSERT_EQ(::mkfifo((root / "b.png").c_str(), 0600), 0);
  fs::create_directories(root / "c.png");
  fs::create_directories(root / "dir");
  fs::create_symlink(t.path() / "outside", root / "dir/sub");
  // The later paths start from the canonical root, so "dir/sub" is the only link on the way to the
  // secret: a link in the middle of a path must be refused too, not just one at its end.
  for (const fs::path& p : {*a, *b, fs::canonical(root) / "c.png", fs::canonical(root) / "dir/sub/secret.txt",
                            fs::path("relative.png")})
    EXPECT_FALSE(qm::shell::read_asset_file(p).has_value()) << p;
}

TEST(AssetScope, NoRootRefusesAll) {
  EXPECT_FALSE(resolve_asset_path("/etc/passwd", "").has_value());
  EXPECT_FALSE(resolve_asset_path("/etc/passwd", "/nonexistent-root-qm").has_value());
}

TEST(AssetScope, MediaTypes) {
  EXPECT_EQ(qm::shell::asset_mime_type("a/b.PNG"), "image/png");
  EXPECT_EQ(qm::shell::asset_mime_type("a/b.webm"), "video/webm");
  EXPECT_EQ(qm::shell::asset_mime_type("a/b"), "application/octet-stream");
}

}  // namespace
