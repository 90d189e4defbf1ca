// Passphrase slots, the Argon2 cost rules and caps, derivations and the suggested passphrase.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "agent-core/sync_crypto/labels.h"
#include "tests/sync_crypto/support.h"

namespace qm::sync_crypto {
namespace {

using testing::fails_with;
using testing::kTestCosts;

// Covers the way from a passphrase to the content key and on to the keys derived from it.
// wrap_content_key turns passphrase and costs into a slot, unwrap_content_key reverses it, and
// new_passphrase_slot_with does the wrapping for a fresh key. Costs are checked before any
// derivation, and the payload's length and authenticity after it. Most slot tests pass the cheap
// kTestCosts because each wrap or unwrap runs Argon2. The remaining tests pin the derivations,
// labels, content hashes and error texts that other code compares against.
TEST(SyncPassphrase, TwelveWordsOfTheListWithSingleBlanks) {
  std::set<std::string> list;
  for (int i = 0; i < 256; ++i) list.emplace(passphrase_word(static_cast<std::uint8_t>(i)));
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(passphrase_word(0), "acid");
  EXPECT_EQ(passphrase_word(255), "green");
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const std::string p = generate_passphrase();
    EXPECT_EQ(p.front() == ' ' || p.back() == ' ', false) << p;
    EXPECT_EQ(p.find("  "), std::string::npos) << p;
    std::istringstream in(p);
    std::string w;
    int n = 0;
    while (in >> w) {
      EXPECT_TRUE(list.count(w)) << w;
      ++n;
    }
    EXPECT_EQ(n, 12) << p;
    seen.insert(p);
  }
  EXPECT_GT(seen.size(), 15u);  // random, not a fixed text
}

// Only a passphrase made up of whitespace is refused; there is no minimum length beyond that.
TEST(SyncKeySlot, BlankPassphraseIsRefusedAndOneLetterIsEnough) {
  EXPECT_TRUE(fails_with(new_passphrase_slot_with("   ", kTestCosts), ErrorKind::InvalidPassphrase,
                         "invalid sync passphrase: must not be empty"));
  EXPECT_TRUE(fails_with(new_passphrase_slot_with("\t\n", kTestCosts), ErrorKind::InvalidPassphrase));
  auto st = new_passphrase_slot_with("x", kTestCosts);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->sticky_flag);
  ASSERT_TRUE(st->slot);
  // 32 bytes of content key plus 28 bytes added by the encryption.
  EXPECT_EQ(st->slot->payload.size(), 60u);
  EXPECT_EQ(st->slot->costs().memory_kib, kTestCosts.memory_kib);
  EXPECT_EQ(st->slot->passes, kTestCosts.passes);
  EXPECT_EQ(st->slot->lanes, kTestCosts.lanes);
}

// At this level a wrong passphrase and a damaged slot both give Auth and cannot be told apart.
TEST(SyncKeySlot, UnwrapsWithItsPassphraseOnly) {
  const Key32 ck = testing::key_of(7);
  auto slot = wrap_content_key(ck, " padded passphrase ", kTestCosts);
  ASSERT_TRUE(slot);
  auto back = unwrap_content_key(*slot, " padded passphrase ");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, ck);
  // The passphrase is used as given: trimming it changes the key.
  EXPECT_TRUE(fails_with(unwrap_content_key(*slot, "padded passphrase"), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(unwrap_content_key(*slot, "other"), ErrorKind::Auth));
  // Every byte of the salt and payload is bound: a changed one never yields a key.
  for (std::size_t i = 0; i < slot->salt.size() + slot->payload.size(); ++i) {
    KeySlot t = *slot;
    // Indexes 0-15 hit the salt, which changes the derived key; 16-75 hit the payload, so index 16
    // is payload byte 0. That makes 76 derivations in all.
    if (i < t.salt.size()) t.salt[i] ^= 0x01;
    else t.payload[i - t.salt.size()] ^= 0x01;
    EXPECT_TRUE(fails_with(unwrap_content_key(t, " padded passphrase "), ErrorKind::Auth)) << i;
  }
}

// Salt and the payload's first 12 bytes must be fresh for each wrap, so equal inputs do not
// produce slots that show they belong together.
TEST(SyncKeySlot, TwoWrapsOfOneKeyShareNothing) {
  const Key32 ck = testing::key_of(1);
  auto a = wrap_content_key(ck, "pass", kTestCosts);
  auto b = wrap_content_key(ck, "pass", kTestCosts);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(Bytes(a->payload.begin(), a->payload.begin() + 12), Bytes(b->payload.begin(), b->payload.begin() + 12));
  EXPECT_NE(a->payload, b->payload);
}

// Tries one byte below and one above the expected 60. The result is Corrupt and not Auth, although
// the passphrase is right.
TEST(SyncKeySlot, PayloadOfWrongLengthIsCorruptAfterDerivation) {
  auto slot = wrap_content_key(testing::key_of(1), "pass", kTestCosts);
  ASSERT_TRUE(slot);
  for (std::size_t n : {59u, 61u}) {
    KeySlot t = *slot;
    t.payload.resize(n, 0);
    EXPECT_TRUE(fails_with(unwrap_content_key(t, "pass"), ErrorKind::Corrupt, "slot payload has wrong length")) << n;
  }
  // Costs are checked first: a bad cost wins over a bad length.
  KeySlot t = *slot;
  // Carries both faults, a short payload and zero passes; the message must name the passes.
  t.payload.resize(59);
  t.passes = 0;
  EXPECT_TRUE(fails_with(unwrap_content_key(t, "pass"), ErrorKind::Corrupt, "argon2 params: time cost is too small"));
}

// Costs come from the container: too small by the format's rules, or beyond what this device
// will spend, they fail as Corrupt before Argon2 takes any memory. The table includes a slot
// asking for 4 TiB and one asking for 2^32-1 passes.
TEST(SyncKeySlot, CostsOutsideTheLimitsAreRefusedAsCorrupt) {
  // Costs are in the order memory in KiB, passes, lanes.
  struct Case {
    KdfCosts costs;
    const char* reason;
  };
  // The least memory is 8 KiB per lane, so 16 KiB is enough for one lane but not for three, which
  // need 24. The row with 17 lanes has 1024 KiB, well above the 136 needed, so only the lane cap
  // can refuse it. The last row breaks both the memory and the lane cap and shows that lanes are
  // judged first.
  const Case cases[] = {
      {{7, 1, 1}, "memory cost is too small"},
      {{16, 1, 3}, "memory cost is too small"},
      {{64, 0, 1}, "time cost is too small"},
      {{64, 1, 0}, "not enough threads"},
      {{0xffffffffu, 1, 1}, "memory cost is too large"},                // 4 TiB
      {{(1u << 20) + 1, 1, 1}, "memory cost is too large"},             // just above 1 GiB
      {{64, 0xffffffffu, 1}, "time cost is too large"},                 // 2^32-1 passes
      {{64, 11, 1}, "time cost is too large"},
      {{1024, 1, 17}, "too many threads"},
      {{0xffffffffu, 1, 1u << 24}, "too many threads"},
  };
  // One good slot is wrapped once and copied for each row, so only the costs differ.
  auto slot = wrap_content_key(testing::key_of(3), "pass", kTestCosts);
  ASSERT_TRUE(slot);
  for (const auto& c : cases) {
    KeySlot t = *slot;
    t.memory_kib = c.costs.memory_kib;
    t.passes = c.costs.passes;
    t.lanes = c.costs.lanes;
    const std::string want = std::string("argon2 params: ") + c.reason;
    EXPECT_TRUE(fails_with(unwrap_content_key(t, "pass"), ErrorKind::Corrupt, want))
        << c.costs.memory_kib << "/" << c.costs.passes << "/" << c.costs.lanes;
    // Wrapping applies the same limits, so a device cannot create a slot that it would later
    // refuse to open.
    EXPECT_TRUE(fails_with(wrap_content_key(testing::key_of(3), "pass", c.costs), ErrorKind::Corrupt, want));
  }
  // The caps themselves are accepted.
  EXPECT_TRUE(check_kdf_costs({1u << 20, 10, 16}));
  // The smallest accepted set: 8 KiB for one lane, one pass.
  EXPECT_TRUE(check_kdf_costs({8, 1, 1}));
}

// Runs with the real defaults, 65536 KiB = 64 MiB and 3 passes, so it is far slower than its
// neighbours. The numbers are pinned because a change alters what each new slot costs to open.
TEST(SyncKeySlot, DefaultCostsWrapAndUnwrap) {
  auto st = new_passphrase_slot("a long enough passphrase");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->slot->memory_kib, 65536u);
  EXPECT_EQ(st->slot->passes, 3u);
  EXPECT_EQ(st->slot->lanes, 1u);
  auto key = unwrap_content_key(*st->slot, "a long enough passphrase");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, st->content_key);
}

TEST(SyncDerivations, EachPurposeGivesItsOwnKey) {
  const Key32 ck = testing::key_of(9);
  const std::string h1 = content_hash(std::string_view("one")), h2 = content_hash(std::string_view("two"));
  const Key32 single = derive_blob_single_key(ck);
  // The blob nonce depends only on key and content hash: the same content gives the same nonce
  // again, other content another one.
  EXPECT_EQ(derive_blob_nonce(single, h1), derive_blob_nonce(single, h1));
  EXPECT_NE(derive_blob_nonce(single, h1), derive_blob_nonce(single, h2));
  // The set drops duplicates, so six entries prove that no two purposes share a key. ck itself is
  // included to show that no derivation hands back its input, and "id" against "ie" shows that the
  // stream id takes part.
  std::set<Key32> keys = {derive_snapshot_key(ck), single, derive_blob_stream_key(ck),
                          derive_stream_key(ck, testing::bytes_of("id")), derive_stream_key(ck, testing::bytes_of("ie")),
                          ck};
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_NE(derive_snapshot_key(ck), derive_snapshot_key(testing::key_of(10)));
}

// Two equal labels would let two purposes derive the same key, hence the distinctness check. The
// character range also rules out blanks and control characters.
TEST(SyncLabels, AsciiAndPairwiseDistinct) {
  const std::string_view all[] = {labels::kSlot, labels::kStreamKey, labels::kBlobSingle, labels::kBlobStream,
                                  labels::kBlobNonce, labels::kSnapshot, labels::kSnapshotContext, labels::kChunk};
  std::set<std::string_view> distinct(std::begin(all), std::end(all));
  EXPECT_EQ(distinct.size(), 8u);
  for (auto l : all)
    for (char c : l) EXPECT_TRUE(c > 0x20 && c < 0x7f) << l;
}

TEST(SyncContentHash, EmptyInputAndIsContentHash) {
  EXPECT_EQ(content_hash(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_TRUE(is_content_hash(content_hash(std::string_view("x"))));
  // A valid hash is 64 lowercase hex digits. The cases miss by one in length, use upper case, or
  // take neighbours of the valid ranges: g follows f, and / comes just before 0.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(63, 'a') + "g",
                          std::string(62, 'a') + "/.", std::string()})
    EXPECT_FALSE(is_content_hash(bad)) << bad;
}

// Other tests match on parts of these texts, such as "unexpected end of data" for a cut header
// file, so a change of wording here reaches them too. For a hash mismatch the expected value comes
// first, then the actual one.
TEST(SyncCryptoError, DisplayTexts) {
  EXPECT_EQ(SyncCryptoError::corrupt("x").message(), "artifact is corrupt or foreign: x");
  EXPECT_EQ(SyncCryptoError::truncated().message(), "unexpected end of data");
  EXPECT_EQ(SyncCryptoError::unsupported_format(7).message(), "unsupported transport format version 7");
  EXPECT_EQ(SyncCryptoError::hash_mismatch("aa", "bb").message(), "content hash mismatch: expected aa, got bb");
  EXPECT_EQ(SyncCryptoError::hash_mismatch("aa", "bb").debug(), "HashMismatch { expected: \"aa\", actual: \"bb\" }");
  EXPECT_EQ(SyncCryptoError::bad_chain("y").message(), "malformed content-key chain: y");
  EXPECT_EQ(SyncCryptoError::auth().message(), "decryption failed (wrong key or tampered data)");
}

}  // namespace
}  // namespace qm::sync_crypto
