// Chunk streams and blob files: record layout, the cut/append/swap/splice faults, and a
// flipped byte anywhere in a small artifact.
#include <gtest/gtest.h>

#include <cstring>

#include "agent-core/sync_crypto/gcm.h"
#include "agent-core/sync_crypto/labels.h"
#include "tests/sync_crypto/support.h"

namespace qm::sync_crypto {
namespace {

using testing::fails_with;

const Key32 kParent = testing::key_of(42);
const Bytes kId = testing::bytes_of("stream-id-000001");
const Bytes kCtx = testing::bytes_of("ctx");

// Reads four bytes, lowest first: 11 00 01 00 gives 65553. There is no bounds check, so off + 4
// must not exceed b.size().
std::uint32_t u32_at(const Bytes& b, std::size_t off) {
  return std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 | std::uint32_t(b[off + 2]) << 16 |
         std::uint32_t(b[off + 3]) << 24;
}

// The sealed lengths of the records of a stream.
std::vector<std::uint32_t> record_lengths(const Bytes& s) {
  // Hops from one length prefix to the next without opening anything. A tail shorter than four
  // bytes is ignored, and a length that runs past the end is still listed, so the result alone
  // does not prove that the stream is well formed.
  std::vector<std::uint32_t> out;
  for (std::size_t off = 0; off + 4 <= s.size();) {
    out.push_back(u32_at(s, off));
    off += 4 + out.back();
  }
  return out;
}

// Fixes the parent key, stream id, context and key version 1, the same values that the tests pass
// when they expect a stream to open.
Bytes seal(const Bytes& plain) {
  auto s = encrypt_chunk_stream(kParent, kId, kCtx, 1, plain);
  EXPECT_TRUE(s);
  return *s;
}

TEST(SyncChunkStream, RecordLayoutAtTheChunkBoundaries) {
  struct Case {
    std::size_t plain;
    std::vector<std::uint32_t> lengths;
  };
  // A sealed length is the plaintext length plus a 16-byte tag, with at most 65536 plaintext bytes
  // per record. So 65537 gives 65552 and 17. Empty input still gives one record, holding just a
  // tag, and an exact multiple adds no empty record at the end.
  const Case cases[] = {{0, {16}}, {1, {17}}, {65535, {65551}}, {65536, {65552}}, {65537, {65552, 17}},
                        {3 * 65536, {65552, 65552, 65552}}};
  for (const auto& c : cases) {
    const Bytes plain = testing::pattern(c.plain);
    const Bytes s = seal(plain);
    EXPECT_EQ(record_lengths(s), c.lengths) << c.plain;
    // Adding up the prefixes and bodies catches stray trailing bytes, which record_lengths would
    // pass over.
    std::size_t total = 0;
    for (auto l : c.lengths) total += 4 + l;
    EXPECT_EQ(s.size(), total);
    auto back = decrypt_chunk_stream(kParent, kId, kCtx, 1, s);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(SyncChunkStream, AssociatedDataLayout) {
  const Bytes ad = chunk_associated_data(kCtx, 1, 0x01020304, true);
  // 34 is 23 bytes of label, 2 of context length, 4 and 4 for the two numbers, and 1 for the flag.
  // The size is asserted first because the reads below index without checks.
  ASSERT_EQ(ad.size(), 34u + kCtx.size());
  EXPECT_EQ(std::string(ad.begin(), ad.begin() + 23), labels::kChunk);
  EXPECT_EQ(ad[23], 3);
  EXPECT_EQ(ad[24], 0);
  EXPECT_EQ(std::string(ad.begin() + 25, ad.begin() + 28), "ctx");
  EXPECT_EQ(u32_at(ad, 28), 1u);
  // Four different byte values pin the byte order as well as the position: 04 03 02 01 in memory.
  EXPECT_EQ(u32_at(ad, 32), 0x01020304u);
  EXPECT_EQ(ad.back(), 1);
}

TEST(SyncChunkStream, StructuralFaults) {
  const Bytes two = seal(testing::pattern(65537));
  // 65537 bytes seal to a full record and a one-byte one, so the cut falls at 65556 and leaves 21
  // bytes for rec1.
  const std::size_t first = 4 + 65552;
  const Bytes rec0(two.begin(), two.begin() + first), rec1(two.begin() + first, two.end());
  // Takes pointers because an initializer_list of Bytes would copy each 64 KiB record once more.
  auto cat = [](std::initializer_list<const Bytes*> parts) {
    Bytes b;
    for (auto* p : parts) b.insert(b.end(), p->begin(), p->end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes stream;
    ErrorKind kind;
    const char* text;
  };
  Bytes l15 = rec1, l65553 = rec0;
  // The lengths sit one outside the valid range of 16 (a bare tag) to 65552 (a full chunk and its
  // tag). Only the prefix changes, so the second claims one byte more than rec0 holds. Corrupt
  // rather than Truncated is expected, which means the bounds are checked before the bytes
  // available.
  l15[0] = 15, l15[1] = l15[2] = l15[3] = 0;
  l65553[0] = 0x11, l65553[1] = 0, l65553[2] = 1, l65553[3] = 0;  // 65553
  // Whole records that are dropped, repeated or moved leave the framing intact, so it is the tag
  // that has to fail: the associated data carries a chunk's number and whether it is the last.
  // rec0 alone, for instance, was sealed as not the last. A cut through a record or a prefix is
  // noticed earlier, as Truncated.
  const std::vector<Case> cases = {
      {"empty input", {}, ErrorKind::Corrupt, "empty chunk stream"},
      {"last record dropped", rec0, ErrorKind::Auth, ""},
      {"first record dropped", rec1, ErrorKind::Auth, ""},
      {"record repeated", cat({&rec0, &rec0, &rec1}), ErrorKind::Auth, ""},
      {"record appended", cat({&rec0, &rec1, &rec1}), ErrorKind::Auth, ""},
      {"records swapped", cat({&rec1, &rec0}), ErrorKind::Auth, ""},
      {"cut inside a record", Bytes(two.begin(), two.end() - 1), ErrorKind::Truncated, ""},
      {"cut inside a length", Bytes(two.begin(), two.begin() + first + 2), ErrorKind::Truncated, ""},
      {"length 15", l15, ErrorKind::Corrupt, "chunk length out of bounds"},
      {"length 65553", l65553, ErrorKind::Corrupt, "chunk length out of bounds"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(fails_with(decrypt_chunk_stream(kParent, kId, kCtx, 1, c.stream), c.kind, c.text)) << c.name;
}

TEST(SyncChunkStream, BoundToParentStreamIdContextAndKeyVersion) {
  // Each call below changes one input from those seal used, so that input alone accounts for the
  // failure.
  const Bytes s = seal(testing::pattern(100));
  EXPECT_TRUE(fails_with(decrypt_chunk_stream(testing::key_of(43), kId, kCtx, 1, s), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(decrypt_chunk_stream(kParent, testing::bytes_of("stream-id-000002"), kCtx, 1, s), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(decrypt_chunk_stream(kParent, kId, testing::bytes_of("ctx2"), 1, s), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(decrypt_chunk_stream(kParent, kId, kCtx, 2, s), ErrorKind::Auth));
  // A record spliced in from another stream of the same key.
  const Bytes other = encrypt_chunk_stream(kParent, testing::bytes_of("stream-id-000002"), kCtx, 1, testing::pattern(100)).value();
  EXPECT_TRUE(fails_with(decrypt_chunk_stream(kParent, kId, kCtx, 1, other), ErrorKind::Auth));
}

TEST(SyncSnapshotPayload, OpensOnlyUnderItsStreamIdAndContentKey) {
  Salt16 id{};
  id[0] = 1;
  const Bytes plain = testing::pattern(70000);
  auto sealed = encrypt_snapshot_payload(testing::key_of(1), id, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(decrypt_snapshot_payload(testing::key_of(1), id, *sealed).value(), plain);
  Salt16 id2 = id;
  // The ids now differ in their last byte alone, so binding just a prefix of the id would let this
  // open.
  id2[15] = 9;
  EXPECT_TRUE(fails_with(decrypt_snapshot_payload(testing::key_of(1), id2, *sealed), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(decrypt_snapshot_payload(testing::key_of(2), id, *sealed), ErrorKind::Auth));
}

// ---- blobs ----

const Key32 kContent = testing::key_of(5);

TEST(SyncBlob, SingleShotUpToFourMibThenStream) {
  // The limit itself still belongs to the single-shot kind; one byte more switches to the stream
  // kind.
  for (std::size_t n : std::vector<std::size_t>{0, 1, kSingleShotBlobMax, kSingleShotBlobMax + 1}) {
    const Bytes plain = testing::pattern(n, 77);
    const std::string h = content_hash(plain);
    auto blob = encrypt_blob_file(kContent, h, plain);
    ASSERT_TRUE(blob) << n;
    EXPECT_EQ(std::string(blob->begin(), blob->begin() + 8), "QMBLOBEC");
    EXPECT_EQ((*blob)[8], 1);
    EXPECT_EQ((*blob)[9], 0);
    EXPECT_EQ(u32_at(*blob, 11), 1u);
    if (n <= kSingleShotBlobMax) {
      EXPECT_EQ((*blob)[10], 1) << n;
      // The header takes 27 bytes: 8 of magic, 2 of format version, 1 of kind, 4 of key version
      // and 12 of nonce. The 16 at the end is the tag, so an empty file makes a 43-byte blob.
      EXPECT_EQ(blob->size(), 27 + n + 16) << n;
    } else {
      EXPECT_EQ((*blob)[10], 2) << n;
    }
    // Deterministic for both kinds: keys and nonces depend only on the content key and hash.
    EXPECT_EQ(encrypt_blob_file(kContent, h, plain).value(), *blob);
    EXPECT_EQ(decrypt_blob_file(kContent, h, *blob).value(), plain);
  }
}

TEST(SyncBlob, RecordedHashMustMatchTheData) {
  const Bytes plain = testing::bytes_of("attachment");
  const std::string wrong = content_hash(std::string_view("other"));
  auto r = encrypt_blob_file(kContent, wrong, plain);
  // Encryption hashes the data itself and refuses a hash that disagrees. The assert must stop the
  // test here, since the lines below read r.error().
  ASSERT_TRUE(fails_with(r, ErrorKind::HashMismatch));
  EXPECT_EQ(r.error().expected, wrong);
  EXPECT_EQ(r.error().actual, content_hash(plain));
}

TEST(SyncBlob, OtherExpectedHashFailsAuthBeforeTheHashCheck) {
  const Bytes plain = testing::bytes_of("attachment");
  const Bytes blob = encrypt_blob_file(kContent, content_hash(plain), plain).value();
  // The expected hash is part of what the tag authenticates, so a wrong one fails before there is
  // any plaintext to hash.
  EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, content_hash(std::string_view("x")), blob), ErrorKind::Auth));
  EXPECT_TRUE(fails_with(decrypt_blob_file(testing::key_of(6), content_hash(plain), blob), ErrorKind::Auth));
}

TEST(SyncBlob, ForeignWriterSealingWrongDataIsAHashMismatch) {
  const Bytes plain = testing::bytes_of("real contents");
  const std::string h = content_hash(std::string_view("what the row says"));
  // encrypt_blob_file refuses data that does not match its hash, so the blob is put together by
  // hand. Key, nonce and associated data all agree with h, which makes the tag valid; the hash
  // taken after decryption is then the one check left to object.
  const Key32 key = derive_blob_single_key(kContent);
  const Nonce12 nonce = derive_blob_nonce(key, h);
  Bytes blob = testing::bytes_of("QMBLOBEC");
  // Format version 1 in two bytes, kind 1, then key version 1 in four bytes, lowest first.
  blob.insert(blob.end(), {1, 0, 1, 1, 0, 0, 0});
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  const Bytes sealed = aead_seal(key, nonce, plain, qm::crypto::as_bytes(h));
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  auto r = decrypt_blob_file(kContent, h, blob);
  ASSERT_TRUE(fails_with(r, ErrorKind::HashMismatch));
  EXPECT_EQ(r.error().actual, content_hash(plain));
}

TEST(SyncBlob, HeaderFaultsInCheckOrder) {
  const Bytes plain = testing::bytes_of("attachment");
  const std::string h = content_hash(plain);
  const Bytes good = encrypt_blob_file(kContent, h, plain).value();
  auto prefix = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Carries two faults at once. The error must name the key version, which shows it is checked
  // before the kind although its bytes come later.
  Bytes v2_bad_kind = with(11, 2);
  v2_bad_kind[10] = 9;
  struct Case {
    const char* name;
    Bytes blob;
    ErrorKind kind;
    std::string text;
  };
  // The prefixes stop just short of a field: 7 bytes of the magic, 9 of the version, 10 before the
  // kind, 14 inside the key version, 26 one byte short of the nonce. At 27 the header is whole and
  // nothing sealed follows, which counts as a failed tag, not a truncation. The JSON text has 9
  // bytes, enough for the magic to be compared.
  const std::vector<Case> cases = {
      {"7 bytes", prefix(7), ErrorKind::Truncated, ""},
      {"json text", testing::bytes_of("{\"id\": 1}"), ErrorKind::Corrupt,
       "unexpected magic [7b, 22, 69, 64] \u2014 not an encrypted blob"},
      {"magic only", prefix(8), ErrorKind::Truncated, ""},
      {"9 bytes", prefix(9), ErrorKind::Truncated, ""},
      {"format 2", with(8, 2), ErrorKind::UnsupportedFormat, "unsupported transport format version 2"},
      {"10 bytes", prefix(10), ErrorKind::Truncated, ""},
      {"14 bytes", prefix(14), ErrorKind::Truncated, ""},
      {"key version 2 before the kind", v2_bad_kind, ErrorKind::Corrupt,
       "legacy rotation-era blob (key version 2) is no longer supported"},
      {"kind 1 without a whole nonce", prefix(26), ErrorKind::Truncated, ""},
      {"kind 1, nonce and no tag", prefix(27), ErrorKind::Auth, ""},
      {"kind 3", with(10, 3), ErrorKind::Corrupt, "unknown blob kind 3"},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, h, c.blob), c.kind, c.text)) << c.name;
}

// Which error each byte of a blob gives when flipped: magic, format version, kind and key
// version are format faults; the nonce, every length and every sealed byte fail authentication
// (or, for a chunk length, its bounds). No flip ever yields data.
void flip_every_byte(const Bytes& good, const std::string& hash, const std::function<void(std::size_t, ErrorKind)>& check) {
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    // The mask must not turn one valid value into another: 0x03 would make kind 1 into kind 2,
    // while 0x5a makes it 0x5b, which is no known kind.
    b[i] ^= 0x5a;
    auto r = decrypt_blob_file(kContent, hash, b);
    // The assert leaves just this helper, ending the sweep at the first blob that opens, before
    // error() is read from a success.
    ASSERT_FALSE(r) << "flipped byte " << i << " still opened";
    check(i, r.error().kind);
  }
}

TEST(SyncBlob, EveryFlippedByteOfASingleShotBlobIsCaught) {
  const Bytes plain = testing::pattern(300, 8);
  const std::string h = content_hash(plain);
  const Bytes good = encrypt_blob_file(kContent, h, plain).value();
  // For 300 bytes the nonce is at 15 to 26, the ciphertext at 27 to 326 and the tag at 327 to 342.
  flip_every_byte(good, h, [](std::size_t i, ErrorKind k) {
    if (i < 8) EXPECT_EQ(k, ErrorKind::Corrupt) << i;                 // magic
    else if (i < 10) EXPECT_EQ(k, ErrorKind::UnsupportedFormat) << i;  // format version
    else if (i == 10) EXPECT_EQ(k, ErrorKind::Corrupt) << i;           // kind
    else if (i < 15) EXPECT_EQ(k, ErrorKind::Corrupt) << i;            // key version
    else EXPECT_EQ(k, ErrorKind::Auth) << i;                           // nonce, ciphertext, tag
  });
}

TEST(SyncBlob, EveryFlippedByteOfAStreamBlobIsCaught) {
  // A stream blob is only written above 4 MiB; one of a single short chunk has the same layout
  // and keeps the sweep small.
  const Bytes plain = testing::pattern(200, 9);
  const std::string h = content_hash(plain);
  // The hash text serves as both stream id and context. hv is a view into h, so h has to outlive
  // it.
  const auto hv = qm::crypto::as_bytes(h);
  Bytes good = testing::bytes_of("QMBLOBEC");
  good.insert(good.end(), {1, 0, 2, 1, 0, 0, 0});
  const Bytes stream = encrypt_chunk_stream(derive_blob_stream_key(kContent), hv, hv, 1, plain).value();
  good.insert(good.end(), stream.begin(), stream.end());
  // Proves that the hand-made blob opens before any byte is flipped; a badly built one would fail
  // at every position and make the sweep meaningless.
  ASSERT_EQ(decrypt_blob_file(kContent, h, good).value(), plain);
  // The chunk length is 216, or d8 00 00 00. Flipping its first byte gives 130, which is in bounds
  // but cuts the record short; the second gives 23256, more than is there; the third goes far past
  // 65552. Hence no single error kind for bytes 15 to 18.
  flip_every_byte(good, h, [](std::size_t i, ErrorKind k) {
    if (i < 8) EXPECT_EQ(k, ErrorKind::Corrupt) << i;
    else if (i < 10) EXPECT_EQ(k, ErrorKind::UnsupportedFormat) << i;
    else if (i < 15) EXPECT_EQ(k, ErrorKind::Corrupt) << i;
    else if (i < 19) EXPECT_NE(k, ErrorKind::HashMismatch) << i;  // chunk length: bounds, cut or tag
    else EXPECT_EQ(k, ErrorKind::Auth) << i;
  });
}

TEST(SyncBlob, LargeStreamBlobCutsAndSwapsFail) {
  // 4 MiB and 70000 bytes make 65 full chunks and one of 4464 bytes, so the first two records are
  // the same size and can trade places.
  const Bytes plain = testing::pattern(kSingleShotBlobMax + 70000, 10);
  const std::string h = content_hash(plain);
  const Bytes good = encrypt_blob_file(kContent, h, plain).value();
  ASSERT_EQ(good[10], 2);
  const std::size_t rec = 4 + 65552;
  EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, h, Bytes(good.begin(), good.end() - 1)), ErrorKind::Truncated));
  // Ends exactly after the first record, behind the 15-byte header. No length is left unmet, so
  // the missing rest shows only because that chunk was not sealed as the last.
  EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, h, Bytes(good.begin(), good.begin() + 15 + rec)), ErrorKind::Auth));
  Bytes swapped = good;
  std::swap_ranges(swapped.begin() + 15, swapped.begin() + 15 + rec, swapped.begin() + 15 + rec);
  EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, h, swapped), ErrorKind::Auth));
  Bytes flipped = good;
  // The middle of the blob falls in the ciphertext of the 33rd record, not in a length prefix,
  // where a flip could give another error kind.
  flipped[good.size() / 2] ^= 1;
  EXPECT_TRUE(fails_with(decrypt_blob_file(kContent, h, flipped), ErrorKind::Auth));
}

TEST(SyncZstd, RoundTripAndIncompleteFrame) {
  Bytes plain = testing::pattern(100000, 3);
  plain.insert(plain.end(), 100000, 'a');  // something to compress
  auto frame = zstd_compress(plain);
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->size(), plain.size());
  EXPECT_EQ(zstd_decompress(*frame).value(), plain);
  auto cut = zstd_decompress(ByteView(*frame).first(frame->size() - 1));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "incomplete frame");
  // Empty input is an error and does not decompress to empty output.
  EXPECT_FALSE(zstd_decompress(ByteView()));
}

}  // namespace
}  // namespace qm::sync_crypto
