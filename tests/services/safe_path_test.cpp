#include "src/services/safe_path.h"

#include <gtest/gtest.h>

namespace qm::services {
namespace {

struct JoinCase {
  const char* stored;
  bool allowed;
  const char* joined;  // expected result when allowed
};

TEST(SafePath, JoinInsideAcceptsPlainRelativePathsOnly) {
  const JoinCase cases[] = {
      {"files/a.png", true, "/base/files/a.png"},
      {"fetch/page.html", true, "/base/fetch/page.html"},
      {"files/a/b.bin", true, "/base/files/a/b.bin"},
      {"files/..hidden", true, "/base/files/..hidden"},
      {"files/a..b", true, "/base/files/a..b"},
      {"../etc/passwd", false, nullptr},
      {"files/../../x", false, nullptr},
      {"files/..", false, nullptr},
      {"..", false, nullptr},
      {"files\\..\\..\\x", false, nullptr},
      {"/etc/passwd", false, nullptr},
      {"\\\\server\\share", false, nullptr},
      {"C:\\Windows\\x", false, nullptr},
      {"c:relative", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = join_inside("/base", c.stored);
    EXPECT_EQ(r.has_value(), c.allowed) << c.stored;
    if (c.allowed && r) {
      EXPECT_EQ(r->string(), c.joined) << c.stored;
    }
    if (!c.allowed && !r) {
      EXPECT_NE(r.error().find("Refused path"), std::string::npos);
    }
  }
  EXPECT_FALSE(join_inside("/base", std::string_view("files/a\0/../../x", 16)).has_value());
}

TEST(SafePath, ResolveInsideAlsoTakesAbsolutePathsWithinTheFolder) {
  struct Case {
    const char* stored;
    bool allowed;
    const char* result;
  } cases[] = {
      {"/base/files/a.png", true, "/base/files/a.png"},
      {"/base/./files/a.png", true, "/base/files/a.png"},
      {"/base", false, nullptr},
      {"/base/", false, nullptr},
      {"/basement/x", false, nullptr},
      {"/base/files/../../etc/passwd", false, nullptr},
      {"/base/files/../a", false, nullptr},
      {"/etc/passwd", false, nullptr},
      {"files/a.png", true, "/base/files/a.png"},
      {"../a", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve_inside("/base", c.stored);
    EXPECT_EQ(r.has_value(), c.allowed) << c.stored;
    if (c.allowed && r) {
      EXPECT_EQ(r->string(), c.result) << c.stored;
    }
  }
}

TEST(SafePath, PlainComponentsAndContentHashes) {
  EXPECT_TRUE(is_plain_component("0190c7a2-1b2c-7def-8000-000000000001"));
  EXPECT_TRUE(is_plain_component("my-skill.v2"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:", "/x"})
    EXPECT_FALSE(is_plain_component(bad)) << bad;
  EXPECT_FALSE(is_plain_component(std::string_view("a\0b", 3)));

  std::string hash(64, 'a');
  hash[0] = '0';
  hash[63] = 'f';
  EXPECT_TRUE(is_content_hash(hash));
  EXPECT_FALSE(is_content_hash(hash.substr(1)));
  EXPECT_FALSE(is_content_hash(hash + "0"));
  std::string upper = hash;
  upper[5] = 'A';
  EXPECT_FALSE(is_content_hash(upper));
  std::string climbing = hash;
  climbing.replace(0, 3, "../");
  EXPECT_FALSE(is_content_hash(climbing));
}

}  // namespace
}  // namespace qm::services
