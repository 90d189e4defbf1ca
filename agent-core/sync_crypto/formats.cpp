/*
 * Reads and writes two binary layouts, the header in front of an encrypted snapshot and a device's
 * key state, through one bounds-checked cursor and one shared slot encoding. On publishing, the
 * slot in the key state is copied into a new header; on another device the passphrase unwraps that
 * slot back into a key state. Parsers report Truncated when bytes run out, and the file reader
 * relies on this to know when to fetch more. The key state reaches its file only as base64 passed
 * through the caller's sealer.
 */
#include "agent-core/sync_crypto/formats.h"

#include <cstring>
#include <fmt/format.h>
#include <fstream>

#include "agent-core/sync_crypto/le.h"
#include "agent-core/sync_crypto/stream.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/text/utf8_lossy.h"

namespace qm::sync_crypto {

Result<std::uint8_t> ByteCursor::read_u8() {
  if (remaining() < 1) return std::unexpected(SyncCryptoError::truncated());
  return data_[pos_++];
}
Result<std::uint16_t> ByteCursor::read_u16_le() {
  if (remaining() < 2) return std::unexpected(SyncCryptoError::truncated());
  // The low byte comes first: bytes 34 12 in hex give 0x1234.
  std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
  pos_ += 2;
  return v;
}
Result<std::uint32_t> ByteCursor::read_u32_le() {
  if (remaining() < 4) return std::unexpected(SyncCryptoError::truncated());
  std::uint32_t v = 0;
  // Starts at the highest byte and shifts it up, so the result does not depend on the byte order
  // of the machine.
  for (int i = 3; i >= 0; --i) v = v << 8 | data_[pos_ + i];
  pos_ += 4;
  return v;
}
Result<std::uint64_t> ByteCursor::read_u64_le() {
  if (remaining() < 8) return std::unexpected(SyncCryptoError::truncated());
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | data_[pos_ + i];
  pos_ += 8;
  return v;
}
// Returns a view into the source buffer, not a copy, so it is valid only as long as that buffer.
// Comparing n with what remains avoids an overflow in pos_ + n.
Result<ByteView> ByteCursor::read_bytes(std::size_t n) {
  if (remaining() < n) return std::unexpected(SyncCryptoError::truncated());
  ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

namespace formats_detail {

// Unwraps a Result into a new variable or returns its error from the enclosing function. It
// expands to several statements, so it cannot be the unbraced body of an if or a loop.
#define QM_TRY(var, expr)                                    \
  auto var##_r = (expr);                                     \
  if (!var##_r) return std::unexpected(var##_r.error());     \
  auto var = *var##_r

using le::put_u16;
using le::put_u32;
using le::put_u64;

// Must mirror read_slot field by field. The fixed part is 16 + 3 * 4 + 2 = 30 bytes, so a 48-byte
// payload makes a slot of 78 bytes.
void put_slot(Bytes& b, const KeySlot& s) {
  b.insert(b.end(), s.salt.begin(), s.salt.end());
  put_u32(b, s.memory_kib);
  put_u32(b, s.passes);
  put_u32(b, s.lanes);
  put_u16(b, static_cast<std::uint16_t>(s.payload.size()));
  b.insert(b.end(), s.payload.begin(), s.payload.end());
}

Result<KeySlot> read_slot(ByteCursor& c) {
  KeySlot s;
  QM_TRY(salt, c.read_array<16>());
  QM_TRY(mem, c.read_u32_le());
  QM_TRY(passes, c.read_u32_le());
  QM_TRY(lanes, c.read_u32_le());
  QM_TRY(p, c.read_u16_le());
  // The bound is checked before the payload is read, so an absurd length is reported as Corrupt
  // and does not make a caller wait for more data.
  if (p == 0 || p > kMaxSlotPayload)
    return std::unexpected(SyncCryptoError::corrupt("slot payload length out of bounds"));
  QM_TRY(payload, c.read_bytes(p));
  s.salt = salt;
  s.memory_kib = mem;
  s.passes = passes;
  s.lanes = lanes;
  s.payload.assign(payload.begin(), payload.end());
  return s;
}


}  // namespace formats_detail

using namespace formats_detail;

// Works on any prefix of an artifact: Truncated means that more bytes may still complete the
// header, while other errors are final. On success, length is the offset of the first byte after
// the header.
Result<ParsedHeader> parse_artifact_header(ByteView data) {
  ByteCursor c(data);
  // memcmp below reads 8 bytes directly, without the cursor's bounds check.
  if (data.size() < 8) return std::unexpected(SyncCryptoError::truncated());
  if (std::memcmp(data.data(), kArtifactMagic.data(), 8) != 0)
    return std::unexpected(SyncCryptoError::corrupt("unexpected magic " + first_bytes_list(data) +
                                                    " \u2014 not an encrypted snapshot artifact"));
  (void)c.read_bytes(8);
  QM_TRY(format, c.read_u16_le());
  // Checked before any later field, because another format version may lay those out differently.
  if (format != 1) return std::unexpected(SyncCryptoError::unsupported_format(format));
  QM_TRY(n, c.read_u16_le());
  if (n == 0 || n > kMaxSyncVersionLen)
    return std::unexpected(SyncCryptoError::corrupt("sync_version length out of bounds"));
  QM_TRY(sv, c.read_bytes(n));
  std::string_view sv_text(reinterpret_cast<const char*>(sv.data()), sv.size());
  // The lossy conversion replaces invalid sequences, so text that comes out changed was not valid
  // UTF-8.
  if (qm::text::utf8_lossy(sv_text) != sv_text)
    return std::unexpected(SyncCryptoError::corrupt("sync_version is not UTF-8"));
  ParsedHeader out;
  out.header.sync_version.assign(sv_text);
  QM_TRY(schema, c.read_u64_le());
  QM_TRY(key_version, c.read_u32_le());
  QM_TRY(stream_id, c.read_array<16>());
  QM_TRY(flag, c.read_u8());
  QM_TRY(count, c.read_u16_le());
  if (count == 0 || count > kMaxSlots) return std::unexpected(SyncCryptoError::corrupt("slot count out of bounds"));
  for (std::uint16_t i = 0; i < count; ++i) {
    QM_TRY(slot, read_slot(c));
    out.header.slots.push_back(std::move(slot));
  }
  // Up to 64 slots are parsed above although just one is accepted. This lets a well-formed older
  // artifact get its own message here in place of a general corruption error.
  if (key_version != 1)
    return std::unexpected(SyncCryptoError::corrupt(fmt::format(
        "legacy rotation-era artifact (key version {}) is no longer supported \u2014 delete the cloud data and "
        "re-enable sync",
        key_version)));
  if (count != 1)
    return std::unexpected(SyncCryptoError::corrupt(fmt::format(
        "legacy multi-slot artifact ({} slots) is no longer supported \u2014 delete the cloud data and "
        "re-enable sync",
        count)));
  out.header.schema_version = schema;
  out.header.key_version = key_version;
  out.header.stream_id = stream_id;
  out.header.sticky_flag = flag != 0;
  out.length = c.position();
  return out;
}

// Grows the buffer by 4096 bytes and parses again from the start until the header is complete, so
// the snapshot behind it is not loaded whole. The first pass parses an empty buffer, which yields
// Truncated and leads to the first read.
Result<ArtifactHeader> read_artifact_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(SyncCryptoError::io_error(std::error_code(errno ? errno : ENOENT, std::generic_category())));
  Bytes buf;
  while (true) {
    auto parsed = parse_artifact_header(buf);
    if (parsed) return std::move(parsed->header);
    if (parsed.error().kind != ErrorKind::Truncated) return std::unexpected(parsed.error());
    // The test is made before a read, so a buffer of exactly 262144 bytes still gets one more
    // block, up to 266240. The longest header within the limits, 555 + 64 * 4126 = 264619 bytes,
    // fits in that.
    if (buf.size() > kMaxHeaderProbe) return std::unexpected(SyncCryptoError::corrupt("artifact header exceeds 256 KiB"));
    const std::size_t base = buf.size();
    buf.resize(base + 4096);
    in.read(reinterpret_cast<char*>(buf.data() + base), 4096);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return std::unexpected(SyncCryptoError::io_error(std::error_code(EIO, std::generic_category())));
    // Cuts off the unread tail, so the parser never takes padding zeros for file content.
    buf.resize(base + got);
    // The file has ended inside the header, so waiting for more is pointless and Truncated becomes
    // Corrupt.
    if (got == 0) return std::unexpected(SyncCryptoError::corrupt("unexpected end of data"));
  }
}

// Writes the fields in the order in which parse_artifact_header reads them; a change to one needs
// the same change in the other. Limits are not checked here: the parser takes a sync_version of 1
// to 512 bytes and exactly one slot.
Bytes encode_artifact_header(const ArtifactHeader& h) {
  Bytes b(kArtifactMagic.begin(), kArtifactMagic.end());
  put_u16(b, 1);
  put_u16(b, static_cast<std::uint16_t>(h.sync_version.size()));
  b.insert(b.end(), h.sync_version.begin(), h.sync_version.end());
  put_u64(b, h.schema_version);
  put_u32(b, h.key_version);
  b.insert(b.end(), h.stream_id.begin(), h.stream_id.end());
  b.push_back(h.sticky_flag ? 1 : 0);
  put_u16(b, static_cast<std::uint16_t>(h.slots.size()));
  for (const auto& s : h.slots) put_slot(b, s);
  return b;
}

Bytes encode_artifact(const ArtifactHeader& h, ByteView payload) {
  Bytes b = encode_artifact_header(h);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Needs a state that already has a slot, since the header carries the wrapped key with which other
// devices unlock the snapshot. Key version 1 and a single slot are the only combination the parser
// accepts.
Result<ArtifactHeader> build_publish_header(const SyncCryptoState& state, std::string_view sync_version,
                                            std::uint64_t schema_version) {
  if (!state.slot)
    return std::unexpected(SyncCryptoError::bad_chain("no wrapped slot on this device \u2014 bootstrap or unlock sync first"));
  ArtifactHeader h;
  // Each header gets its own random stream id, even when the state and version are unchanged.
  qm::crypto::fill_random(h.stream_id);
  h.sync_version.assign(sync_version);
  h.schema_version = schema_version;
  h.slots = {*state.slot};
  h.key_version = 1;
  h.sticky_flag = state.sticky_flag;
  return h;
}

Result<SyncCryptoState> unwrap_artifact_slot(const ArtifactHeader& h, std::string_view passphrase, bool sticky) {
  // Also true for an empty passphrase, so blank input is refused before any unwrapping is tried.
  if (std::all_of(passphrase.begin(), passphrase.end(), le::is_blank))
    return std::unexpected(SyncCryptoError::wrong_passphrase());
  if (h.slots.empty()) return std::unexpected(SyncCryptoError::corrupt("artifact carries no slot"));
  auto key = unwrap_content_key(h.slots.front(), passphrase);
  // Whatever made the unwrap fail, the caller sees WrongPassphrase.
  if (!key) return std::unexpected(SyncCryptoError::wrong_passphrase());
  SyncCryptoState st;
  st.slot = h.slots.front();
  st.content_key = *key;
  // The flag comes from the caller, not from the header; adopt_state_key_slot is what merges in
  // the header's flag.
  st.sticky_flag = sticky;
  return st;
}

// Fills in a missing slot but never replaces one the state already has. The flag can only go from
// false to true: a header with false leaves a true state unchanged. The result is the merged flag.
bool adopt_state_key_slot(SyncCryptoState& state, const ArtifactHeader& h) {
  if (!state.slot && !h.slots.empty()) state.slot = h.slots.front();
  state.sticky_flag = state.sticky_flag || h.sticky_flag;
  return state.sticky_flag;
}

// Offsets are 0 to 9 magic, 10 version, 11 to 42 content key, 43 slot marker, then the optional
// slot and one final flag byte. Without a slot, the whole state is 45 bytes.
Result<SyncCryptoState> parse_crypto_state(ByteView data) {
  if (data.size() <= 10) return std::unexpected(SyncCryptoError::truncated());
  if (std::memcmp(data.data(), kStateMagic.data(), 10) != 0 || data[10] != kStateVersion)
    return std::unexpected(SyncCryptoError::bad_chain("bad state-cache magic"));
  if (data.size() < 44) return std::unexpected(SyncCryptoError::truncated());
  SyncCryptoState st;
  std::copy_n(data.begin() + 11, 32, st.content_key.begin());
  ByteCursor c(data);
  (void)c.read_bytes(44);
  if (data[43] != 0) {
    // 74 is the 44-byte prefix plus the 30 fixed bytes of a slot.
    if (data.size() < 74) return std::unexpected(SyncCryptoError::truncated());
    QM_TRY(slot, read_slot(c));
    st.slot = std::move(slot);
  }
  // Exactly one byte, the flag, must be left. This catches both a state cut short and one with
  // extra data.
  if (c.remaining() == 0) return std::unexpected(SyncCryptoError::truncated());
  if (c.remaining() > 1) return std::unexpected(SyncCryptoError::bad_chain("trailing bytes in state cache"));
  st.sticky_flag = data[data.size() - 1] != 0;
  return st;
}

Bytes encode_crypto_state(const SyncCryptoState& st) {
  Bytes b(kStateMagic.begin(), kStateMagic.end());
  b.push_back(kStateVersion);
  b.insert(b.end(), st.content_key.begin(), st.content_key.end());
  b.push_back(st.slot ? 1 : 0);
  if (st.slot) put_slot(b, *st.slot);
  b.push_back(st.sticky_flag ? 1 : 0);
  return b;
}

std::expected<std::string, std::string> seal_key_state_file(const SyncCryptoState& st, const Sealer& seal) {
  Bytes raw = encode_crypto_state(st);
  std::string inner = qm::crypto::base64_encode(raw);
  std::fill(raw.begin(), raw.end(), 0);
  auto sealed = seal(inner);
  std::fill(inner.begin(), inner.end(), '\0');
  return sealed;
}

// Sealed text must not begin with the magic, or it would be taken for an unsealed state.
bool is_cleartext_key_state(std::string_view text) { return text.starts_with(kStateMagic); }

// The error kind shows which layer failed: Auth for the sealer, BadChain for cleartext or bad
// base64, and otherwise whatever parse_crypto_state reports.
Result<SyncCryptoState> open_key_state_file(std::string_view text, const Sealer& open) {
  if (is_cleartext_key_state(text))
    return std::unexpected(SyncCryptoError::bad_chain("key state stored in the clear is not accepted"));
  auto inner = open(std::string(text));
  if (!inner) return std::unexpected(SyncCryptoError::auth());
  auto raw = qm::crypto::base64_decode(*inner);
  std::fill(inner->begin(), inner->end(), '\0');
  if (!raw) return std::unexpected(SyncCryptoError::bad_chain("key state is not canonical base64: " + raw.error()));
  auto st = parse_crypto_state(*raw);
  std::fill(raw->begin(), raw->end(), 0);
  return st;
}

}  // namespace qm::sync_crypto
