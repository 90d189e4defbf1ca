// Outside references: b3sum for the content hash, the argon2 command for the passphrase key,
// and RFC 5869's published cases for HKDF-Expand.
#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_crypto/support.h"

namespace qm::sync_crypto {
namespace {

// Waits up to 60 s and returns the command's output without trailing newlines and spaces, so it
// compares directly with a hex string. A bad exit code is recorded with the child's stderr, but
// the caller still gets whatever was printed.
std::string run(const std::vector<std::string>& argv, std::string input = {}) {
  qm::test::ChildProcess child(qm::test::ChildOptions(argv, {}, std::move(input)));
  auto rc = child.wait_exit(std::chrono::seconds(60));
  EXPECT_EQ(rc, std::optional<int>(0)) << child.err();
  std::string out = child.out();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(SyncOracle, ContentHashMatchesB3sum) {
  qm::test::TempFolder dir("sync-b3");
  // BLAKE3 works in chunks of 1024 bytes: 1024 fills one, 1025 starts a second, and 70000 needs
  // 69.
  for (std::size_t n : {0u, 1u, 1024u, 1025u, 70000u}) {
    const Bytes data = testing::pattern(n, static_cast<std::uint32_t>(n) + 3);
    const auto file = dir.write("f" + std::to_string(n), qm::crypto::bytes_to_string(data));
    EXPECT_EQ(content_hash(data), run({"b3sum", "--no-names", file.string()})) << n;
  }
}

TEST(SyncOracle, SlotKeyMatchesTheArgon2Command) {
  struct Case {
    const char* passphrase;
    KdfCosts costs;
  };
  // The three costs differ from one another within each case, so mixing up two of them on either
  // side changes the key.
  const Case cases[] = {{"correct horse", {32, 2, 1}}, {"acid green dawn", {256, 3, 2}}, {"x", {64, 1, 4}}};
  // The command takes its salt as text, so the salt has to be printable. Its 16 characters fill
  // the Salt16 exactly; std::copy checks no bounds.
  const std::string salt_text = "0123456789abcdef";
  Salt16 salt{};
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  for (const auto& c : cases) {
    auto kek = derive_slot_kek(c.passphrase, salt, c.costs);
    ASSERT_TRUE(kek);
    // The passphrase goes in on stdin with no newline, which would be hashed as part of it. -k
    // takes the memory in KiB as it stands, where -m would want an exponent.
    const std::string want =
        run({"argon2", salt_text, "-id", "-t", std::to_string(c.costs.passes), "-k", std::to_string(c.costs.memory_kib),
             "-p", std::to_string(c.costs.lanes), "-l", "32", "-r", "-v", "13"},
            c.passphrase);
    EXPECT_EQ(qm::crypto::hex_encode(*kek), want) << c.passphrase;
  }
}

TEST(SyncOracle, HkdfExpandMatchesRfc5869) {
  struct Case {
    const char* prk;
    std::string info_hex;
    std::size_t length;
    const char* okm;
  };
  std::string info2;
  // Builds the 80 bytes b0 to ff as 160 hex digits. The counter is an int because a std::uint8_t
  // could never exceed 0xff and end the loop.
  for (int b = 0xb0; b <= 0xff; ++b) info2 += qm::crypto::hex_encode(Bytes{static_cast<std::uint8_t>(b)});
  const Case cases[] = {
      {"077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244", info2, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b"
       "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    auto prk = qm::crypto::hex_decode(c.prk);
    auto info = qm::crypto::hex_decode(c.info_hex);
    ASSERT_TRUE(prk && info);
    // Expansion starts from the published PRK, so the extract step plays no part. Output comes in
    // 32-byte blocks: 42 bytes need two and 82 need three, with the last one cut short.
    EXPECT_EQ(qm::crypto::hex_encode(hkdf_expand(*prk, *info, c.length)), c.okm);
  }
}

}  // namespace
}  // namespace qm::sync_crypto
