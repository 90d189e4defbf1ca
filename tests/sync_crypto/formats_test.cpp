// The artifact header and the key-state serialisation byte by byte, and the sealed key-state
// file.
#include <gtest/gtest.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_crypto/support.h"

namespace qm::sync_crypto {
namespace {

using testing::fails_with;

// Checks the byte layouts of the artifact header and the key state, and which error wins when a
// field is wrong. slot_of and header_of build fixed values; the tests encode them, patch bytes at
// literal offsets and parse again, so a changed field width or order fails here even if encoder
// and parser still agree. Later tests carry a slot from one state into a published header and from
// there into another state. The last ones seal the state through encoding, base64 and the sealer()
// callback, which opener() reverses under the same key.
KeySlot slot_of(std::size_t payload) {
  KeySlot s;
  for (std::size_t i = 0; i < 16; ++i) s.salt[i] = static_cast<std::uint8_t>(0xa0 + i);
  s.memory_kib = 65536;
  s.passes = 3;
  s.lanes = 1;
  s.payload = testing::pattern(payload, 4);
  return s;
}

// The defaults give a header the parser accepts. The encoder itself does not check limits, so
// passing two slots, or changing key_version or a payload afterwards, still yields bytes and
// leaves the refusal to the parser.
ArtifactHeader header_of(std::string version = "0:none", std::size_t slots = 1) {
  ArtifactHeader h;
  h.sync_version = std::move(version);
  for (std::size_t i = 0; i < slots; ++i) h.slots.push_back(slot_of(60));
  h.schema_version = 14;
  for (std::size_t i = 0; i < 16; ++i) h.stream_id[i] = static_cast<std::uint8_t>(i);
  h.key_version = 1;
  h.sticky_flag = true;
  return h;
}

// Checks single bytes first and the round trip second, because a round trip alone would still pass
// if both sides moved a field in the same way.
TEST(SyncArtifactHeader, EncodesToItsLayoutAndParsesBack) {
  const ArtifactHeader h = header_of();
  const Bytes enc = encode_artifact_header(h);
  // 43 fixed bytes + 6 for "0:none" + 30 for the slot's salt, costs and payload length + 60 of
  // payload = 139.
  ASSERT_EQ(enc.size(), 139u);
  EXPECT_EQ(std::string(enc.begin(), enc.begin() + 8), "QMSNPENC");
  EXPECT_EQ(enc[8], 1);
  EXPECT_EQ(enc[10], 6);
  EXPECT_EQ(std::string(enc.begin() + 12, enc.begin() + 18), "0:none");
  EXPECT_EQ(enc[18], 14);   // schema_version, little-endian
  EXPECT_EQ(enc[26], 1);    // key_version
  EXPECT_EQ(enc[30], 0);    // stream_id[0]
  EXPECT_EQ(enc[46], 1);    // sticky flag
  EXPECT_EQ(enc[47], 1);    // slot count
  EXPECT_EQ(enc[49], 0xa0); // salt[0]
  EXPECT_EQ(enc[65], 0x00); // memory 65536 = 00 00 01 00
  EXPECT_EQ(enc[67], 0x01);
  // The slot starts at 49: salt 49-64, memory 65-68, passes 69-72, lanes 73-76, payload length
  // 77-78, so the payload runs from 79 to 138.
  EXPECT_EQ(enc[77], 60);   // payload length
  auto parsed = parse_artifact_header(enc);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header, h);
  EXPECT_EQ(parsed->length, 139u);
  EXPECT_TRUE(fails_with(parse_artifact_header(ByteView(enc).first(138)), ErrorKind::Truncated));
  // The parser stops at the end of the header and reports its length; the 500 bytes that follow
  // are neither parsed nor counted.
  const Bytes with_payload = encode_artifact(h, testing::pattern(500));
  EXPECT_EQ(parse_artifact_header(with_payload).value().length, 139u);
}

// A short buffer must give Truncated at each length from 0 to 138, so a cut in the middle of a
// field is not mistaken for a bad value, which would be Corrupt.
TEST(SyncArtifactHeader, EveryPrefixIsTruncated) {
  const Bytes enc = encode_artifact_header(header_of());
  for (std::size_t n = 0; n < enc.size(); ++n)
    EXPECT_TRUE(fails_with(parse_artifact_header(ByteView(enc).first(n)), ErrorKind::Truncated)) << n;
}

TEST(SyncArtifactHeader, FieldFaults) {
  auto enc_of = [](const ArtifactHeader& h) { return encode_artifact_header(h); };
  // Takes the buffer by value, so the caller's bytes stay unpatched. Writes little-endian: 513
  // becomes 01 02.
  auto set_u16 = [](Bytes b, std::size_t at, std::uint16_t v) {
    b[at] = v & 0xff;
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
  };
  // Carries two faults at once, to show that the key version is judged before the number of slots.
  ArtifactHeader v3 = header_of("1:x", 2);
  v3.key_version = 3;
  ArtifactHeader bad_utf8 = header_of("\xff\xfe");
  ArtifactHeader long_payload = header_of();
  // One byte above the accepted maximum of 4096.
  long_payload.slots[0].payload.assign(4097, 1);
  ArtifactHeader zero_payload = header_of();
  zero_payload.slots[0].payload.clear();
  const Bytes plain = enc_of(header_of());
  Bytes other_magic = plain;
  // The message prints the first four bytes in hex, so X followed by MSN shows as 58, 4d, 53, 4e.
  other_magic[0] = 'X';
  struct Case {
    const char* name;
    Bytes data;
    ErrorKind kind;
    std::string text;
  };
  // Several rows fix the order of checks. Version length 513 comes with no bytes after it and slot
  // count 65 with the bytes of one slot only, yet both must fail as Corrupt: the limit is tested
  // before the data is read, otherwise the result would be Truncated. Two slots are within the
  // limit of 64 and parse as a layout, but are then refused as legacy.
  const std::vector<Case> cases = {
      {"other magic", other_magic, ErrorKind::Corrupt,
       "unexpected magic [58, 4d, 53, 4e] \u2014 not an encrypted snapshot artifact"},
      {"format 2", set_u16(enc_of(header_of()), 8, 2), ErrorKind::UnsupportedFormat, "version 2"},
      {"version length 0", set_u16(enc_of(header_of()), 10, 0), ErrorKind::Corrupt, "sync_version length out of bounds"},
      {"version length 513, nothing after", set_u16(Bytes(plain.begin(), plain.begin() + 12), 10, 513),
       ErrorKind::Corrupt, "sync_version length out of bounds"},
      {"version not UTF-8", enc_of(bad_utf8), ErrorKind::Corrupt, "sync_version is not UTF-8"},
      {"slot count 0", set_u16(enc_of(header_of()), 47, 0), ErrorKind::Corrupt, "slot count out of bounds"},
      {"slot count 65", set_u16(enc_of(header_of()), 47, 65), ErrorKind::Corrupt, "slot count out of bounds"},
      {"payload 0", enc_of(zero_payload), ErrorKind::Corrupt, "slot payload length out of bounds"},
      {"payload 4097", enc_of(long_payload), ErrorKind::Corrupt, "slot payload length out of bounds"},
      {"two slots", enc_of(header_of("1:x", 2)), ErrorKind::Corrupt,
       "legacy multi-slot artifact (2 slots) is no longer supported \u2014 delete the cloud data and re-enable sync"},
      {"key version 3 wins over two slots", enc_of(v3), ErrorKind::Corrupt,
       "legacy rotation-era artifact (key version 3) is no longer supported \u2014 delete the cloud data and re-enable sync"},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails_with(parse_artifact_header(c.data), c.kind, c.text)) << c.name;
  // 512 bytes of version are accepted.
  const ArtifactHeader longest = header_of(std::string(512, 'v'));
  EXPECT_EQ(parse_artifact_header(enc_of(longest)).value().header, longest);
}

// Reading from a file reports a cut header as Corrupt with the text "unexpected end of data",
// where parsing the same bytes from memory gives Truncated. A file that cannot be opened stays
// apart as Io.
TEST(SyncArtifactHeader, ReadFromFile) {
  qm::test::TempFolder dir("sync-hdr");
  const ArtifactHeader h = header_of("7:abc");
  const Bytes art = encode_artifact(h, testing::pattern(10000));
  auto good = dir.write("good", qm::crypto::bytes_to_string(art));
  EXPECT_EQ(read_artifact_header(good).value(), h);
  auto empty = dir.write("empty", "");
  EXPECT_TRUE(fails_with(read_artifact_header(empty), ErrorKind::Corrupt, "unexpected end of data"));
  // 300 KiB is more than the largest header, which takes 43 + 512 + 64 * (30 + 4096) = 264619
  // bytes, so the file goes past what a header can need and must still fail on its magic.
  auto zeros = dir.write("zeros", std::string(300 * 1024, '\0'));
  EXPECT_TRUE(fails_with(read_artifact_header(zeros), ErrorKind::Corrupt, "unexpected magic [00, 00, 00, 00]"));
  Bytes short_version = encode_artifact_header(header_of());
  // Little-endian 00 02 is 512, a length within the limit, so the failure comes from the missing
  // bytes and not from the bounds check.
  short_version[10] = 0;
  short_version[11] = 2;  // claims 512 bytes
  short_version.resize(100);
  auto cut = dir.write("cut", qm::crypto::bytes_to_string(short_version));
  EXPECT_TRUE(fails_with(read_artifact_header(cut), ErrorKind::Corrupt, "unexpected end of data"));
  // The largest header the bounds allow (512-byte version, 64 slots of 4096 bytes) is still
  // read whole: it fails on its slot count, not on the reader's size limit.
  ArtifactHeader huge = header_of(std::string(512, 'v'));
  huge.slots.assign(64, slot_of(4096));
  auto big = dir.write("big", qm::crypto::bytes_to_string(encode_artifact(huge, testing::pattern(9000))));
  EXPECT_TRUE(fails_with(read_artifact_header(big), ErrorKind::Corrupt, "legacy multi-slot artifact (64 slots)"));
  EXPECT_TRUE(fails_with(read_artifact_header(dir / "missing"), ErrorKind::Io));
}

// Follows one slot from the state that created it, through a published header, to a second device
// that knows only the passphrase.
TEST(SyncArtifactHeader, PublishHeaderAndSlotMoves) {
  auto st = new_passphrase_slot_with("group pass", testing::kTestCosts).value();
  auto a = build_publish_header(st, "3:abc", 14).value();
  auto b = build_publish_header(st, "3:abc", 14).value();
  // The stream id is fresh for each header even when state, version and schema are equal; once it
  // is copied over, nothing else may differ.
  EXPECT_NE(a.stream_id, b.stream_id);
  b.stream_id = a.stream_id;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.slots, std::vector<KeySlot>{*st.slot});
  // The content key alone is not enough to publish: without a slot in the header, no other device
  // could get the key from the passphrase.
  SyncCryptoState no_slot{std::nullopt, st.content_key, true};
  EXPECT_TRUE(fails_with(build_publish_header(no_slot, "1:a", 1), ErrorKind::BadChain,
                         "no wrapped slot on this device \u2014 bootstrap or unlock sync first"));

  auto joined = unwrap_artifact_slot(a, "group pass", true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->content_key, st.content_key);
  EXPECT_EQ(joined->slot, st.slot);
  // unwrap_artifact_slot reports a wrong passphrase, a blank one and impossible costs all as
  // WrongPassphrase. unwrap_content_key, one level below, tells Auth and Corrupt apart.
  EXPECT_TRUE(fails_with(unwrap_artifact_slot(a, "group pas", true), ErrorKind::WrongPassphrase));
  EXPECT_TRUE(fails_with(unwrap_artifact_slot(a, "  ", true), ErrorKind::WrongPassphrase));
  ArtifactHeader bad_costs = a;
  bad_costs.slots[0].memory_kib = 0xffffffffu;
  EXPECT_TRUE(fails_with(unwrap_artifact_slot(bad_costs, "group pass", true), ErrorKind::WrongPassphrase));

  // Adoption fills a missing slot, ORs the flag, and never replaces a slot.
  SyncCryptoState bare{std::nullopt, st.content_key, false};
  // Returns true here because the state changed: it had no slot and now holds the header's.
  EXPECT_TRUE(adopt_state_key_slot(bare, a));
  EXPECT_EQ(bare.slot, st.slot);
  SyncCryptoState own = st;
  own.sticky_flag = false;
  ArtifactHeader other = a;
  // One changed salt bit makes this a different slot, so keeping the old one can be told from
  // replacing it. Both flags are false, which leaves nothing to adopt and makes the result false.
  other.slots[0].salt[0] ^= 1;
  other.sticky_flag = false;
  EXPECT_FALSE(adopt_state_key_slot(own, other));
  EXPECT_EQ(own.slot, st.slot);
  EXPECT_EQ(own.content_key, st.content_key);
}

// The state is 10 bytes of magic, a version byte at 10, the content key at 11-42, a slot presence
// byte at 43, the slot if there is one, and the sticky flag last. The flag's offset therefore
// depends on the slot.
TEST(SyncCryptoStateFormat, Layouts) {
  SyncCryptoState bare{std::nullopt, testing::key_of(1), true};
  const Bytes b = encode_crypto_state(bare);
  ASSERT_EQ(b.size(), 45u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 10), "QMCRYPTOST");
  EXPECT_EQ(b[10], 2);
  EXPECT_EQ(b[43], 0);
  EXPECT_EQ(b[44], 1);
  EXPECT_EQ(parse_crypto_state(b).value(), bare);

  SyncCryptoState full{slot_of(60), testing::key_of(2), false};
  const Bytes f = encode_crypto_state(full);
  // With a slot: 45 bytes as before + 30 for salt, costs and payload length + 60 of payload = 135.
  EXPECT_EQ(f.size(), 75u + 60u);
  EXPECT_EQ(parse_crypto_state(f).value(), full);

  // Both boolean bytes are read as zero or not zero: flag 7 counts as set and presence 5 as a slot
  // being there.
  Bytes flag7 = b;
  flag7[44] = 7;
  EXPECT_TRUE(parse_crypto_state(flag7).value().sticky_flag);
  Bytes presence5 = f;
  presence5[43] = 5;
  EXPECT_EQ(parse_crypto_state(presence5).value(), full);

  auto with = [](Bytes x, std::size_t at, std::uint8_t v) {
    x[at] = v;
    return x;
  };
  Bytes trailing = b;
  trailing.push_back(0);
  Bytes no_slot_44 = Bytes(b.begin(), b.begin() + 44);
  Bytes long_p = f;
  // The slot starts at 44, so its payload length sits at 72-73; 01 10 little-endian is 0x1001 =
  // 4097.
  long_p[72] = 0x01;
  long_p[73] = 0x10;  // 4097
  struct Case {
    const char* name;
    Bytes data;
    ErrorKind kind;
    std::string text;
  };
  // The version byte is judged together with the magic, so versions 1 and 3 give the same error as
  // a foreign file. Input must end exactly at the flag: 44 bytes without a slot lack it, and 46
  // bytes have one too many.
  const std::vector<Case> cases = {
      {"10 bytes", Bytes(b.begin(), b.begin() + 10), ErrorKind::Truncated, ""},
      {"version 1", with(b, 10, 1), ErrorKind::BadChain, "bad state-cache magic"},
      {"version 3", with(b, 10, 3), ErrorKind::BadChain, "bad state-cache magic"},
      {"other magic", with(b, 0, 'X'), ErrorKind::BadChain, "bad state-cache magic"},
      {"43 bytes", Bytes(b.begin(), b.begin() + 43), ErrorKind::Truncated, ""},
      {"44 bytes, no slot", no_slot_44, ErrorKind::Truncated, ""},
      {"46 bytes", trailing, ErrorKind::BadChain, "trailing bytes in state cache"},
      {"slot cut short", Bytes(f.begin(), f.begin() + 73), ErrorKind::Truncated, ""},
      {"payload cut short", Bytes(f.begin(), f.end() - 2), ErrorKind::Truncated, ""},
      {"no flag", Bytes(f.begin(), f.end() - 1), ErrorKind::Truncated, ""},
      {"payload 4097", long_p, ErrorKind::Corrupt, "slot payload length out of bounds"},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails_with(parse_crypto_state(c.data), c.kind, c.text)) << c.name;
}

// A stand-in for the device's master-key sealer: AES-256-GCM under a fixed key, base64 text.
const Bytes kMaster = testing::pattern(32, 99);
// Text in, text out: failures travel as a string in the expected, and the base64 step keeps the
// sealed bytes printable.
Sealer sealer() {
  return [](const std::string& text) -> std::expected<std::string, std::string> {
    auto sealed = qm::crypto::aes256gcm_seal(kMaster, qm::crypto::as_bytes(text));
    if (!sealed) return std::unexpected(sealed.error());
    return qm::crypto::base64_encode(*sealed);
  };
}
// Undoes sealer() in reverse order, base64 first and then the decryption. Both directions share
// the type Sealer, so the compiler will not notice if the two are swapped in a call.
Sealer opener() {
  return [](const std::string& text) -> std::expected<std::string, std::string> {
    auto raw = qm::crypto::base64_decode(text);
    if (!raw) return std::unexpected(raw.error());
    auto plain = qm::crypto::aes256gcm_open(kMaster, *raw);
    if (!plain) return std::unexpected(plain.error());
    return qm::crypto::bytes_to_string(*plain);
  };
}

// The state is base64-encoded before it is sealed, and the sealer encodes its own output again, so
// the file holds two layers of base64 with the encryption between them.
TEST(SyncKeyStateFile, SealedRoundTripAndRefusals) {
  const SyncCryptoState st{slot_of(60), testing::key_of(3), true};
  const std::string file = seal_key_state_file(st, sealer()).value();
  EXPECT_EQ(file.find("QMCRYPTOST"), std::string::npos);
  EXPECT_EQ(open_key_state_file(file, opener()).value(), st);

  // The serialisation in the clear is refused, not adopted.
  const std::string clear = qm::crypto::bytes_to_string(encode_crypto_state(st));
  // The plain form is recognised as such, and opening it fails even though it is a valid
  // serialisation of the same state.
  EXPECT_TRUE(is_cleartext_key_state(clear));
  EXPECT_FALSE(open_key_state_file(clear, opener()));

  // The inner base64 must be canonical.
  const std::string inner = qm::crypto::base64_encode(encode_crypto_state(st));
  // Each variant is sealed correctly, so decryption succeeds and the refusal can only come from
  // decoding the inner text: a trailing newline, a missing last character, a leading blank.
  for (const std::string& bad : {inner + "\n", inner.substr(0, inner.size() - 1), " " + inner}) {
    const std::string sealed = sealer()(bad).value();
    EXPECT_TRUE(fails_with(open_key_state_file(sealed, opener()), ErrorKind::BadChain, "base64")) << bad;
  }
}

// Flips bytes of the decoded file and encodes them again. The outer base64 stays valid, so each
// refusal comes from the authenticated decryption and not from a text that fails to decode.
TEST(SyncKeyStateFile, EveryFlippedByteIsCaught) {
  const SyncCryptoState st{slot_of(60), testing::key_of(3), true};
  const std::string file = seal_key_state_file(st, sealer()).value();
  const Bytes raw = qm::crypto::base64_decode(file).value();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    Bytes t = raw;
    t[i] ^= 0x01;
    EXPECT_FALSE(open_key_state_file(qm::crypto::base64_encode(t), opener())) << i;
  }
}

}  // namespace
}  // namespace qm::sync_crypto
