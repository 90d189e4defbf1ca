#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "src/services/master_key.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::services {
namespace {

MasterKey test_key(std::uint8_t seed) {
  MasterKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

std::string b64(const crypto::Bytes& b) { return crypto::base64_encode(crypto::ByteView(b)); }

TEST(SecretFormat, LayoutIsNonceCiphertextTagInStandardBase64) {
  MasterKey key = test_key(1);
  for (size_t n : {0u, 1u, 2u, 3u, 16u, 100u, 1000u}) {
    std::string plain(n, 'p');
    std::string a = encrypt_with_key(key, plain).value();
    std::string b = encrypt_with_key(key, plain).value();
    EXPECT_NE(a, b) << "every encryption draws a fresh nonce";
    EXPECT_EQ(a.size(), 4 * ((28 + n + 2) / 3)) << n;
    auto raw = crypto::base64_decode(a).value();
    ASSERT_EQ(raw.size(), 28 + n);
    EXPECT_EQ(decrypt_with_key(key, a).value(), plain);
    EXPECT_EQ(decrypt_with_key(key, b).value(), plain);
  }
  EXPECT_EQ(encrypt_with_key(key, "").value().size(), 40u);
  std::string unicode = "clé ✓ 🔐";
  EXPECT_EQ(decrypt_with_key(key, encrypt_with_key(key, unicode).value()).value(), unicode);
}

TEST(SecretFormat, BadInputGetsItsErrorAndNothingElse) {
  MasterKey key = test_key(1);
  std::string good = encrypt_with_key(key, "secret value").value();  // 40 bytes: ends "=="
  ASSERT_TRUE(good.ends_with("=="));
  crypto::Bytes raw = crypto::base64_decode(good).value();
  crypto::Bytes flipped = raw;
  flipped[14] ^= 0x01;
  crypto::Bytes tag_flipped = raw;
  tag_flipped.back() ^= 0x80;
  crypto::Bytes no_tag(raw.begin(), raw.end() - 16);
  crypto::Bytes short_tag(raw.begin(), raw.end() - 1);
  crypto::Bytes bad_utf8 =
      crypto::aes256gcm_seal(crypto::ByteView(key), crypto::Bytes{0x66, 0xff, 0x66}).value();
  std::string last_bits = good;  // a final symbol with unused low bits set
  {
    std::string t = b64(crypto::Bytes(29, 0));  // 29 bytes: ends "A="
    ASSERT_EQ(t.substr(t.size() - 2), "A=");
    t[t.size() - 2] = 'B';
    last_bits = t;
  }

  struct Case {
    const char* what;
    std::string text;
    std::string error_prefix;
  } cases[] = {
      {"one padding character missing", good.substr(0, good.size() - 1), "Base64 decode failed: "},
      {"padding removed", [&] {
         std::string t = b64(crypto::Bytes(29, 5));
         return t.substr(0, t.find('='));
       }(), "Base64 decode failed: "},
      {"stray low bits", last_bits, "Base64 decode failed: "},
      {"line feed inside", good.substr(0, 8) + "\n" + good.substr(8), "Base64 decode failed: "},
      {"trailing blank", good + " ", "Base64 decode failed: "},
      {"url-safe alphabet", "AAAA-_AA", "Base64 decode failed: "},
      {"empty text", "", "Invalid encrypted data"},
      {"11 bytes", b64(crypto::Bytes(11, 1)), "Invalid encrypted data"},
      {"12 bytes", b64(crypto::Bytes(12, 1)), "Decryption failed: "},
      {"27 bytes", b64(crypto::Bytes(27, 1)), "Decryption failed: "},
      {"ciphertext byte changed", b64(flipped), "Decryption failed: "},
      {"tag byte changed", b64(tag_flipped), "Decryption failed: "},
      {"tag missing", b64(no_tag), "Decryption failed: "},
      {"tag one byte short", b64(short_tag), "Decryption failed: "},
      {"plaintext not UTF-8", b64(bad_utf8), "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_with_key(key, c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.what << ": " << r.error();
    if (c.error_prefix == "Invalid encrypted data") {
      EXPECT_EQ(r.error(), c.error_prefix);
    }
  }
  auto wrong_key = decrypt_with_key(test_key(2), good);
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_TRUE(wrong_key.error().starts_with("Decryption failed: "));
  EXPECT_EQ(decrypt_with_key(key, good).value(), "secret value") << "the good text still opens";
}

// The stored form must be readable by any AES-256-GCM implementation, and theirs by us.
TEST(SecretFormat, InteroperatesWithAnIndependentImplementation) {
  if (!qm::test::program_on_path("python3")) GTEST_SKIP() << "python3 is not installed";
  const char* script = R"PY(
import base64, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, key_hex = sys.argv[1], sys.argv[2]
key = bytes.fromhex(key_hex)
data = sys.stdin.buffer.read()
if mode == "open":
    raw = base64.b64decode(data, validate=True)
    sys.stdout.buffer.write(AESGCM(key).decrypt(raw[:12], raw[12:], None))
else:
    nonce = os.urandom(12)
    sys.stdout.write(base64.b64encode(nonce + AESGCM(key).encrypt(nonce, data, None)).decode())
)PY";
  MasterKey key = generate_master_key();
  std::string key_hex = crypto::hex_encode(crypto::ByteView(key));
  for (std::string plain : {std::string(""), std::string("sk-ant-api03-xyz"),
                            std::string("Grüße, 世界 🔐"), std::string(5000, 'z')}) {
    std::string ours = encrypt_with_key(key, plain).value();
    auto opened = qm::test::run_child({{"python3", "-c", script, "open", key_hex}, {}, ours});
    if (opened.err.find("No module named 'cryptography'") != std::string::npos)
      GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, plain);

    auto sealed = qm::test::run_child({{"python3", "-c", script, "seal", key_hex}, {}, plain});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(decrypt_with_key(key, sealed.out).value(), plain);
    auto other_key = decrypt_with_key(generate_master_key(), sealed.out);
    EXPECT_FALSE(other_key.has_value());
  }
}

}  // namespace
}  // namespace qm::services
