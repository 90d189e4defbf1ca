/*
 * Checks the encoders, hashes, AES-256-GCM and the random source against fixed answers, exact
 * error texts and, for the cipher, a Python program. Base64 results pass through one helper that
 * turns success or failure into a single comparable string. The cipher tests rely on one layout of
 * sealed data, a 12-byte nonce, then the ciphertext, then a 16-byte tag, and cut, flip or extend
 * it at those borders.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "tests/support/child.h"

namespace qm::crypto {
namespace {

// The prefix keeps decoded text and error text apart, even when the decoded text is empty: that
// gives "ok:" and not an empty string.
std::string decode_text(std::string_view t, bool url = false) {
  auto r = url ? base64url_decode(t) : base64_decode(t);
  return r ? "ok:" + bytes_to_string(*r) : "err:" + r.error();
}

TEST(Base64, StandardVectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  // The last vector reaches the two symbols in which the alphabets differ: the bits of fb ff split
  // into 62, 63 and 60, which is "+/8" here and "-_8" in the URL form.
  for (auto [plain, enc] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), enc);
    EXPECT_EQ(decode_text(enc), std::string("ok:") + plain);
  }
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff")), "-_8");
  EXPECT_EQ(decode_text("-_8", true), "ok:\xfb\xff");
  // 32 random bytes are 43 characters unpadded (the OAuth verifier length).
  EXPECT_EQ(base64url_encode(random_bytes(32)).size(), 43u);
  // 16 bytes are 128 bits, and at 6 bits a character that takes 22 characters without padding.
  EXPECT_EQ(base64url_encode(random_bytes(16)).size(), 22u);
}

// Each byte string has one accepted spelling. In "Zh==" the second symbol is 33, binary 100001,
// but one byte leaves its low four bits unused and they must be zero, so only "Zg==" passes. In
// "Zm9=" the same holds for the low two bits of "9". Offsets count from 0 and the symbol is given
// as its character code. "Zm9v\n" has a bad length as well, yet the foreign symbol is what gets
// reported.
TEST(Base64, NonCanonicalTextIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "err:Invalid input length: 2"},
      {"A", "err:Invalid input length: 1"},
      {"Zg=", "err:Invalid padding"},
      {"Z===", "err:Invalid padding"},
      {"AAAAA===", "err:Invalid padding"},
      {"Zh==", "err:Invalid last symbol 104, offset 1."},
      {"Zm9=", "err:Invalid last symbol 57, offset 2."},
      {"Zm9v\n", "err:Invalid symbol 10, offset 4."},
      {"Zm 9v", "err:Invalid symbol 32, offset 2."},
      {"Zm=v", "err:Invalid symbol 61, offset 2."},
      {"Zm9-", "err:Invalid symbol 45, offset 3."},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(decode_text(text), expected) << text;

  // The URL form takes no padding, so "=" counts as a foreign symbol. Five characters leave one
  // over, whose 6 bits are too few for a byte.
  const std::pair<const char*, const char*> url_cases[] = {
      {"Zg==", "err:Invalid symbol 61, offset 2."},
      {"Zh", "err:Invalid last symbol 104, offset 1."},
      {"Zm9v+", "err:Invalid symbol 43, offset 4."},
      {"Zm9vY", "err:Invalid input length: 5"},
  };
  for (auto [text, expected] : url_cases) EXPECT_EQ(decode_text(text, true), expected) << text;
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The explicit length is needed because the first byte is zero: without it the view would end
  // there and be empty.
  EXPECT_EQ(hex_encode(std::string_view("\x00\xff\x10", 3)), "00ff10");
  auto ok = hex_decode("00FFa0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Bytes{0x00, 0xff, 0xa0}));
  // An odd number of digits is refused, as is a letter beyond f.
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("0g"));
}

TEST(Hash, KnownAnswers) {
  EXPECT_EQ(hex_encode(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long, so the padding and length field no longer fit in its 64-byte
  // block and a second block is needed.
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex_encode(sha1(std::string_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // One million letters in pieces of 1000. As 1000 is 15 blocks of 64 plus 40 bytes, update() has
  // to carry a partial block from one call to the next.
  Sha256 h;
  std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) h.update(chunk);
  EXPECT_EQ(hex_encode(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Giving the nonce makes the output repeatable, so it can be compared with a fixed answer. An
// empty plaintext still yields nonce and tag, 28 bytes or 56 hex digits.
TEST(AesGcm, KnownAnswers) {
  Bytes key(32, 0), nonce(12, 0);
  auto empty = aes256gcm_seal_with_nonce(key, nonce, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(hex_encode(*empty), "000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b");
  auto block = aes256gcm_seal_with_nonce(key, nonce, Bytes(16, 0));
  ASSERT_TRUE(block);
  EXPECT_EQ(hex_encode(*block),
            "000000000000000000000000cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  auto opened = aes256gcm_open(key, *block);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Bytes(16, 0));
}

TEST(AesGcm, AnyTamperingOrTruncationFails) {
  Bytes key = random_bytes(32);
  std::string secret = "sk-test-0123456789";
  auto sealed = aes256gcm_seal(key, as_bytes(secret));
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 12 + secret.size() + 16);
  // Sealing the same text twice must draw two nonces: under one key, a repeated GCM nonce exposes
  // how the plaintexts relate and lets tags be forged.
  auto again = aes256gcm_seal(key, as_bytes(secret));
  EXPECT_NE(Bytes(sealed->begin(), sealed->begin() + 12), Bytes(again->begin(), again->begin() + 12))
      << "nonce reused";

  // Flip one bit in every byte in turn: nonce, ciphertext and tag are all covered.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    // Each round starts from the intact data, so exactly one bit is wrong.
    Bytes t = *sealed;
    t[i] ^= 0x01;
    auto r = aes256gcm_open(key, t);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error(), "authentication failed");
  }
  struct Case {
    Bytes data;
    Bytes key;
    const char* error;
  };
  Bytes other_key = key;
  other_key[31] ^= 0x80;
  Bytes longer = *sealed;
  longer.push_back(0);
  // 28 bytes is the shortest input that can hold a nonce and a tag, so it gets as far as the tag
  // check and fails there; 27 bytes are turned away for their length. The other key differs from
  // the right one in a single bit.
  const Case cases[] = {
      {Bytes(sealed->begin(), sealed->end() - 1), key, "authentication failed"},
      {Bytes(sealed->begin(), sealed->begin() + 28), key, "authentication failed"},
      {Bytes(sealed->begin(), sealed->begin() + 27), key, "data too short"},
      {Bytes{}, key, "data too short"},
      {longer, key, "authentication failed"},
      {*sealed, other_key, "authentication failed"},
      {*sealed, Bytes(16, 1), "invalid key length"},
  };
  for (const auto& c : cases) {
    auto r = aes256gcm_open(c.key, c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Associated data must match too.
  auto with_aad = aes256gcm_seal(key, as_bytes(secret), as_bytes("row-1"));
  ASSERT_TRUE(with_aad);
  // The associated data is not stored in the sealed bytes, so the opener has to supply the same
  // value again.
  EXPECT_FALSE(aes256gcm_open(key, *with_aad, as_bytes("row-2")));
  auto ok = aes256gcm_open(key, *with_aad, as_bytes("row-1"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(bytes_to_string(*ok), secret);
}

// Another implementation (Python's cryptography package) must open what we seal and the
// other way round, so that stored secrets are plain AES-256-GCM and nothing of our own.
TEST(AesGcm, InteroperatesWithAnIndependentImplementation) {
  if (qm::test::run_child({{"python3", "-c", "import cryptography"}}).status != 0)
    GTEST_SKIP() << "python3-cryptography missing";
  Bytes key = random_bytes(32);
  std::string plain = "h\xC3\xA9llo, secret";
  auto sealed = aes256gcm_seal(key, as_bytes(plain));
  ASSERT_TRUE(sealed);
  // The script splits off the nonce at byte 12, decrypts, reverses the plaintext and seals that.
  // The reversal shows that it really read the text and did not just hand our bytes back. If
  // decryption fails, Python exits with a non-zero status.
  std::string script =
      "import sys,base64\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "k=bytes.fromhex(sys.argv[1]); d=base64.b64decode(sys.argv[2])\n"
      "p=AESGCM(k).decrypt(d[:12], d[12:], None)\n"
      "n=bytes(12); out=n+AESGCM(k).encrypt(n, p[::-1], None)\n"
      "print(base64.b64encode(out).decode())\n";
  // Key and data travel as hex and base64 because a program argument cannot hold a zero byte.
  auto other = qm::test::run_child({{"python3", "-c", script, hex_encode(key), base64_encode(*sealed)}});
  ASSERT_EQ(other.status, 0) << "the other side refused our sealed data: " << other.err;
  // print() ends its output with a newline, which base64_decode refuses as a foreign symbol.
  std::string out = other.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  auto theirs = base64_decode(out);
  ASSERT_TRUE(theirs) << out;
  auto opened = aes256gcm_open(key, *theirs);
  ASSERT_TRUE(opened);
  // Both sides reverse bytes, not characters, so the two-byte letter comes out swapped in the same
  // way on each.
  EXPECT_EQ(bytes_to_string(*opened), std::string(plain.rbegin(), plain.rend()));
}

TEST(Random, BytesDifferAndFillTheBuffer) {
  Bytes a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_TRUE(random_bytes(0).empty());
}

}  // namespace
}  // namespace qm::crypto
