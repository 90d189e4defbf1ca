// Bodies that are not what their type says: a gzip stream nobody asked for is inflated (also
// in several members, never past the limit, and a broken one is refused); binary bytes under
// a text type are refused with the read tool's words instead of reaching a model as U+FFFD.

#include <gtest/gtest.h>

#include "src/web_fetch/extract.h"
#include "src/web_fetch/page_body.h"
#include "tests/web_fetch/gzip_body.h"

namespace qm::web_fetch {
namespace {

using qm::test::gzip;

const std::string kUrl = "http://example.com/page";

TEST(GzipBody, IsInflatedForTheExtraction) {
  auto page = extract_page({kUrl, gzip("<main><h1>Packed</h1><p>words</p></main>"), "text/html", "", FetchTier::Plain});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, "# Packed\n\nwords");
  auto plain = extract_page({kUrl, gzip("a,b\n1,2\n"), "text/csv", "", FetchTier::Plain});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->text, "a,b\n1,2\n");
}

TEST(GzipBody, MembersAreJoinedTheLimitHoldsAndABrokenStreamIsRefused) {
  EXPECT_EQ(gunzip(gzip("one ") + gzip("two"), 100), "one two");

  const std::string bomb = gzip(std::string(5000000, 'a'));
  ASSERT_LT(bomb.size(), 20000u);
  auto big = gunzip(bomb, 1000000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Response exceeds the 1000000 byte source limit (after gzip decoding)");

  const std::string whole = gzip(std::string(100000, 'q') + "tail");
  auto cut = gunzip(whole.substr(0, whole.size() / 2), 1000000);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Failed to decode the gzip-compressed body: ")) << cut.error();
  std::string corrupt = whole;
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
  EXPECT_FALSE(gunzip(corrupt, 1000000));
}

TEST(BinaryBody, UnderATextTypeIsRefusedAsTheReadToolRefusesIt) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);
  const std::string refusal = "Binary file detected, cannot read as text: " + kUrl +
                              ". Inspect it with the bash tool instead (for example `file`, `strings | head`, "
                              "`xxd | head`, or `unzip -l` / `tar -tf` for archives).";
  for (const char* type : {"text/html", "text/plain", ""}) {
    auto page = extract_page({kUrl, png, type, "", FetchTier::Plain});
    ASSERT_FALSE(page) << type;
    EXPECT_EQ(page.error(), refusal) << type;
  }
  auto packed = extract_page({kUrl, gzip(png), "text/html", "", FetchTier::Plain});
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error(), refusal) << "what the gzip stream holds is judged";
}

}  // namespace
}  // namespace qm::web_fetch
