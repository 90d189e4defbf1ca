// The embedded asset table: lookups, path fallbacks, the corrupt-stream error, script hashes,
// and the build-time generator run on a real folder.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/context/assets.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

using namespace qm::context;
namespace fs = std::filesystem;

namespace {

// `n` goes in as the capacity of `out` and comes back as the number of bytes written, hence the
// resize afterwards. Brotli's size bound holds from quality 2 upwards, so the 5 used here is
// within it. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string compress(const std::string& s) {
  std::size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// Builds the policy source for a script independently of the generator, so the two can be
// compared. A CR is dropped only when an LF follows: "a\r\nb" hashes as "a\nb", while a lone CR
// stays in.
std::string script_hash(const std::string& text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(lf.data(), lf.size(), d, &n, EVP_sha256(), nullptr);
  unsigned char b[64];
  // The 32 digest bytes become 44 characters plus a terminating NUL, which fits in `b`; the
  // returned length leaves the NUL out.
  int m = EVP_EncodeBlock(b, d, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b), m) + "'";
}

// A table built in the test from (key, stored bytes) pairs; keys must be given sorted.
struct TestTable {
  // These vectors own the bytes that `files` and the table refer to, so they must live as long as
  // the table and stay unchanged once it is built. The table is declared last and is therefore
  // destroyed first.
  std::vector<std::string> keys, blobs;
  std::vector<AssetFile> files;
  std::vector<std::string_view> hashes;
  std::unique_ptr<AssetTable> table;

  explicit TestTable(std::vector<std::pair<std::string, std::string>> stored) {
    for (auto& [k, b] : stored) {
      keys.push_back(k);
      blobs.push_back(b);
    }
    // A separate loop on purpose: pushing to `keys` or `blobs` may move their strings, and
    // pointers taken during the first loop would then dangle.
    for (std::size_t i = 0; i < keys.size(); ++i)
      files.push_back({keys[i], reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size()});
    hashes = {"'sha256-TESTHASH'"};
    table = std::make_unique<AssetTable>(AssetTableData{files, hashes, {}});
  }
};

const std::string kIndex = "<!doctype html><html><body>index</body></html>";

// The real configuration, so the policy texts expected below change together with the app's
// security settings.
SecurityConfig security() { return build_app_config().security; }

}  // namespace

TEST(Assets, PathFallbacks) {
  TestTable t({
      {"/assets/a b.js", compress("spaced")},
      {"/assets/main.js", compress("main bundle")},
      {"/docs/index.html", compress("<html>docs</html>")},
      {"/index.html", compress(kIndex)},
      {"/settings.html", compress("<html>settings</html>")},
  });
  struct Case {
    const char* path;
    const char* key;
  };
  // "/settings" has no file of that name and resolves by adding ".html"; "/docs" resolves to the
  // index.html inside it. "/chat/123" matches nothing and gets the root index, and so does a
  // missing script: absence alone is no error while "/index.html" exists. Trailing and doubled
  // slashes are ignored, and "%20" is decoded before the lookup.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/main.js", "/assets/main.js"},
      {"/assets/main.js/", "/assets/main.js"},
      {"/assets//main.js", "/assets/main.js"},
      {"/assets/a%20b.js", "/assets/a b.js"},
      {"/settings", "/settings.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/chat/123", "/index.html"},
      {"/assets/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(*t.table, c.path, security());
    // The streamed message is evaluated only when the assertion fails, so error() is never read
    // from a successful result.
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  auto main = serve_asset(*t.table, "/assets/main.js", security());
  EXPECT_EQ(main->body, "main bundle");
  EXPECT_EQ(main->mime, "text/javascript");
  // Only a page carries a policy; a script is served with an empty one.
  EXPECT_TRUE(main->csp.empty());
}

TEST(Assets, HtmlGetsThePolicyWithHashes) {
  TestTable t({{"/index.html", compress(kIndex)}});
  auto r = serve_asset(*t.table, "/", security());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kIndex);
  EXPECT_EQ(r->mime, "text/html");
  EXPECT_NE(r->csp.find("script-src 'self' 'sha256-TESTHASH'"), std::string::npos) << r->csp;
  // The semicolon straight after 'unsafe-inline' is part of the searched text, which proves that
  // no hash was appended to style-src.
  EXPECT_NE(r->csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << r->csp;
}

// A stored stream that does not decode is an error for that file; the index page is never
// answered in its place.
TEST(Assets, CorruptStreamIsAnErrorNotTheIndex) {
  // Three ways to be corrupt: bytes that are no stream at all, a stream cut in half, and a
  // complete stream followed by four extra bytes. The last one requires the decoder to check that
  // all input was used, not just that it reached the end.
  std::string good = compress("console.log('a long enough script body to compress');");
  std::string truncated = good.substr(0, good.size() / 2);
  std::string trailing = good + "junk";
  TestTable t({
      {"/assets/garbage.js", std::string("\xff\xfe\xfd\xfc not brotli", 15)},
      {"/assets/trailing.js", trailing},
      {"/assets/truncated.js", truncated},
      {"/index.html", compress(kIndex)},
      {"/route.html", std::string("\x01\x02\x03", 3)},
  });
  for (const char* p : {"/assets/garbage.js", "/assets/truncated.js", "/assets/trailing.js"}) {
    // First the table alone, then the full lookup, so a failure shows which of the two layers lost
    // the distinction between corrupt and absent.
    EXPECT_EQ(t.table->get(p).error(), AssetError::Corrupt) << p;
    auto r = serve_asset(*t.table, p, security());
    ASSERT_FALSE(r) << p << " served " << r->key;
    EXPECT_EQ(r.error(), std::string("asset could not be decoded: ") + p);
  }
  // A corrupt fallback candidate is also an error, not a reason to go on to the index.
  auto r = serve_asset(*t.table, "/route", security());
  ASSERT_FALSE(r);
  // The message names the stored key that failed, not the requested "/route".
  EXPECT_EQ(r.error(), "asset could not be decoded: /route.html");
  // get() does no fallback: an index page is present, yet the unknown key is still NotFound.
  EXPECT_EQ(t.table->get("/nothing").error(), AssetError::NotFound);
}

TEST(Assets, NothingFound) {
  // No "/index.html" here, so even the last fallback fails; only then is the result "not found",
  // and the message carries the requested path.
  TestTable t({{"/app.js", compress("x")}});
  auto r = serve_asset(*t.table, "/other", security());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /other");
}

TEST(Assets, KeyForPath) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Escapes are decoded as UTF-8: %E2%82%AC becomes the euro sign, while the lone byte %FF is
  // invalid and turns into U+FFFD, stored as EF BF BD. "%zz" is not an escape and stays as
  // written. "%2F" becomes a real slash, so it separates folders in the key.
  const Case cases[] = {
      {"/", "/index.html"},         {"", "/index.html"},
      {"/a/./b", "/a/b"},           {"/%E2%82%AC.js", "/\xE2\x82\xAC.js"},
      {"/%FF.js", "/\xEF\xBF\xBD.js"}, {"/%zz", "/%zz"},
      {"/a%2Fb", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

// Whatever the front-end build produced, the embedded table must be consistent with it.
TEST(Assets, EmbeddedTableIsConsistent) {
  const auto& t = embedded_assets();
  ASSERT_GT(t.size(), 0u);
  std::vector<std::string> script_hashes;
  std::string previous;
  for (const auto& [key, stored] : t.list()) {
    EXPECT_TRUE(key.starts_with("/")) << key;
    EXPECT_EQ(key.find('\\'), std::string_view::npos) << key;
    // Strictly less, so this rules out duplicates as well as disorder. The empty start value sorts
    // before any key that begins with "/".
    EXPECT_LT(previous, std::string(key));
    previous = std::string(key);
    auto body = t.get(key);
    ASSERT_TRUE(body) << key;
    if (key.ends_with(".js")) script_hashes.push_back(script_hash(*body));
  }
  auto hashes = t.hashes("/index.html");
  // Both lists are sorted because only the content matters. Equality then works both ways: every
  // .js file has its hash on the index page, and the page carries no hash without such a file.
  std::sort(hashes.begin(), hashes.end());
  std::sort(script_hashes.begin(), script_hashes.end());
  EXPECT_EQ(hashes, script_hashes);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
  auto index = serve_asset(t, "/", build_app_config().security);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_EQ(index->mime, "text/html");
}

// The generator hashes a script's LF form while storing its CR LF bytes.
TEST(Assets, GeneratorHashesTheLfFormAndSortsKeys) {
  qm::test::TempFolder folder("assets");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "dist/assets");
  const std::string crlf = "let a = 1;\r\nlet b = 2;\r\n";
  // Binary mode keeps the CR LF as written. Each temporary stream closes at the end of its
  // statement, so the files are complete before the generator starts.
  std::ofstream(dir / "dist/theme-init.js", std::ios::binary) << crlf;
  std::ofstream(dir / "dist/assets/z.js", std::ios::binary) << "z();\n";
  std::ofstream(dir / "dist/index.html", std::ios::binary)
      << "<html><script>inline()</script><script src=\"/z.js\"></script></html>";
  fs::path gen = qm::test::binary_dir() / "qm_asset_gen";
  auto generated = qm::test::run_child({{gen.string(), (dir / "dist").string(), (dir / "out.cpp").string()}});
  ASSERT_EQ(generated.status, 0) << generated.err;
  std::stringstream ss;
  ss << std::ifstream(dir / "out.cpp").rdbuf();
  std::string out = ss.str();
  EXPECT_NE(out.find(script_hash(crlf)), std::string::npos);
  EXPECT_EQ(script_hash(crlf), script_hash("let a = 1;\nlet b = 2;\n"));
  EXPECT_NE(out.find(script_hash("z();\n")), std::string::npos);
  EXPECT_NE(out.find(script_hash("inline()")), std::string::npos) << "inline script of the page";
  // The keys are searched with their quotes, as string literals in the generated source. The files
  // were written in another order, so the order found here comes from the generator.
  auto a = out.find("\"/assets/z.js\""), i = out.find("\"/index.html\""),
       th = out.find("\"/theme-init.js\"");
  EXPECT_TRUE(a < i && i < th) << "keys in byte order";
}
