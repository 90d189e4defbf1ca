/*
 * Wraps a random content key under a passphrase, opens it again, and derives from that content key
 * the separate keys and nonces for snapshots, blobs and chunk streams. A passphrase passes the
 * cost check and Argon2id to become a wrapping key, which seals or opens the content key with the
 * slot label as associated data. Everything else starts from the content key and runs through
 * hkdf_expand with a fixed label, so equal inputs give equal keys on every device. Bad costs,
 * wrong passphrases and damaged slots come back as error results, while an oversized expansion or
 * a failing HMAC throws.
 */
#include "agent-core/sync_crypto/keys.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "agent-core/sync_crypto/gcm.h"
#include "agent-core/sync_crypto/labels.h"
#include "agent-core/sync_crypto/le.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/random.h"

namespace qm::sync_crypto {

namespace keys_detail {

// The size matches the range of one byte, so an index needs no bounds check and a random byte
// picks a word without modulo bias. An initializer with too few words would still compile and
// leave empty views at the end, so keep the count when editing.
constexpr std::array<std::string_view, 256> kWords = {
    "acid", "acorn", "actor", "adapt", "agent", "album", "alert", "alien", "alloy", "amber",
    "anchor", "angle", "ankle", "apple", "april", "arcade", "arctic", "armor", "arrow", "aspen",
    "atlas", "aurora", "avoid", "axis", "bacon", "badge", "bagel", "baker", "balcony", "bamboo",
    "banjo", "barrel", "basin", "basket", "baton", "beacon", "beagle", "beaver", "bedrock",
    "beech", "beetle", "bell", "berg", "berry", "bison", "blaze", "blend", "blimp", "block",
    "bloom", "blossom", "blueprint", "boomerang", "boulder", "bracket", "bramble", "brass",
    "breeze", "bridge", "bronze", "brook", "bubble", "bucket", "buffalo", "bugle", "bunker",
    "burrow", "cabin", "cactus", "camera", "canal", "candle", "canoe", "canvas", "canyon",
    "capital", "caramel", "cargo", "carrot", "castle", "cedar", "cellar", "cement", "cereal",
    "chalk", "champion", "chapel", "charcoal", "cherry", "chimney", "chorus", "cinnamon",
    "circle", "citrus", "civil", "clarity", "claw", "clay", "cliff", "cloak", "clock", "clover",
    "cobalt", "cocoa", "colonel", "colt", "compass", "concert", "copper", "coral", "cosmos",
    "cotton", "county", "cover", "cowboy", "crayon", "creek", "cricket", "crossbow", "crown",
    "crystal", "cupcake", "curtain", "cycle", "dagger", "dahlia", "daisy", "dam", "dandelion",
    "daring", "dawn", "debut", "decade", "delta", "denim", "depot", "desert", "diamond",
    "diesel", "dinner", "dock", "dolphin", "domain", "donkey", "dough", "dove", "draft",
    "dragon", "draper", "dream", "drift", "driver", "drum", "dune", "duplex", "durable", "eagle",
    "earth", "easel", "east", "echo", "eclipse", "edge", "edible", "elegant", "elephant",
    "elevator", "ember", "emerald", "empire", "enamel", "engine", "enigma", "enroll", "envelope",
    "epoch", "equator", "erosion", "etching", "evolve", "excite", "exhale", "exile", "exit",
    "fable", "fabric", "factory", "falcon", "family", "famous", "fang", "farm", "fastball",
    "feather", "fellow", "fence", "ferry", "fiber", "fiction", "fiddle", "figure", "filter",
    "finch", "finger", "fjord", "flamingo", "flare", "flask", "fleet", "flint", "florist",
    "flower", "flute", "foam", "focus", "foliage", "forest", "format", "fossil", "fountain",
    "fox", "fragment", "freckle", "frigate", "frontier", "frost", "fruit", "fulcrum",
    "furniture", "fuzzy", "gadget", "galaxy", "gallery", "gamble", "garage", "garden", "garlic",
    "garnet", "gateway", "gazelle", "gear", "gemini", "general", "gentle", "geyser", "ginger",
    "giraffe", "glacier", "glide", "globe", "glory", "glove", "granite", "grape", "gravity",
    "green",
};

// An empty text counts as blank too, since all_of is true for an empty range.
bool blank_after_trim(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return le::is_blank(c); });
}

ByteView view(std::string_view s) { return qm::crypto::as_bytes(s); }

// N fixes both the requested length and the array size, so the copy fills the array exactly.
template <std::size_t N>
std::array<std::uint8_t, N> expand_to(const Key32& prk, ByteView info) {
  Bytes out = hkdf_expand(prk, info, N);
  std::array<std::uint8_t, N> a{};
  std::copy(out.begin(), out.end(), a.begin());
  // The vector would free its memory with the key bytes still in it, so they are cleared once the
  // array holds them.
  OPENSSL_cleanse(out.data(), out.size());
  return a;
}

// Joins without a separator or length. The split stays clear because the label is a fixed text and
// only one variable part follows it.
Bytes concat(std::string_view a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace keys_detail

using namespace keys_detail;

std::string_view passphrase_word(std::uint8_t index) { return kWords[index]; }

std::string generate_passphrase() {
  Bytes r = qm::crypto::random_bytes(12);
  std::string out;
  // Each byte is one word: the bytes 0, 1 and 255 would give "acid acorn green".
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i) out += ' ';
    out += kWords[r[i]];
  }
  return out;
}

Result<SyncCryptoState> new_passphrase_slot(std::string_view passphrase) {
  return new_passphrase_slot_with(passphrase, kDefaultCosts);
}

Result<SyncCryptoState> new_passphrase_slot_with(std::string_view passphrase, const KdfCosts& costs) {
  if (blank_after_trim(passphrase)) return std::unexpected(SyncCryptoError::invalid_passphrase("must not be empty"));
  SyncCryptoState st;
  // The content key is random and not computed from the passphrase, so two calls with the same
  // passphrase yield unrelated keys. The slot is the only link between the two.
  qm::crypto::fill_random(st.content_key);
  auto slot = wrap_content_key(st.content_key, passphrase, costs);
  if (!slot) return std::unexpected(slot.error());
  st.slot = std::move(*slot);
  st.sticky_flag = true;
  return st;
}

// The checks run in a fixed order and the first failure decides the message. The upper caps are
// inclusive: 10 passes and 16 lanes still pass.
Result<void> check_kdf_costs(const KdfCosts& c) {
  auto bad = [](const char* why) {
    return std::unexpected(SyncCryptoError::corrupt(std::string("argon2 params: ") + why));
  };
  // Each lane needs 8 KiB, so 4 lanes need at least 32. The product is taken in 64 bits because
  // 0x20000000 lanes times 8 would wrap to 0 in 32 bits and let any memory size through. Zero
  // lanes also give 0 here and are refused further down.
  if (c.memory_kib < 8 || static_cast<std::uint64_t>(c.memory_kib) < 8ull * c.lanes)
    return bad("memory cost is too small");
  if (c.passes == 0) return bad("time cost is too small");
  if (c.lanes == 0) return bad("not enough threads");
  if (c.lanes >= (1u << 24)) return bad("too many threads");
  // This device's own limits, checked before anything is allocated.
  if (c.memory_kib > kMaxMemoryKib) return bad("memory cost is too large");
  if (c.passes > kMaxPasses) return bad("time cost is too large");
  if (c.lanes > kMaxLanes) return bad("too many threads");
  return {};
}

// The passphrase is hashed byte for byte, with no trimming, so an extra blank at the end gives a
// different key. Salt and costs shape the result as well, which is why a slot has to store them.
Result<Key32> derive_slot_kek(std::string_view passphrase, const Salt16& salt, const KdfCosts& costs) {
  if (auto ok = check_kdf_costs(costs); !ok) return std::unexpected(ok.error());
  Key32 out{};
  // The null pointer and zero length ask for the raw hash only, without Argon2's encoded text
  // form.
  int rc = argon2_hash(costs.passes, costs.memory_kib, costs.lanes, passphrase.data(), passphrase.size(),
                       salt.data(), salt.size(), out.data(), out.size(), nullptr, 0, Argon2_id,
                       ARGON2_VERSION_13);
  if (rc != ARGON2_OK)
    return std::unexpected(SyncCryptoError::corrupt(std::string("argon2: ") + argon2_error_message(rc)));
  return out;
}

// Salt and nonce are drawn anew on each call, so wrapping the same key twice with one passphrase
// gives two different slots.
Result<KeySlot> wrap_content_key(const Key32& content_key, std::string_view passphrase,
                                 const KdfCosts& costs) {
  KeySlot slot;
  qm::crypto::fill_random(slot.salt);
  auto kek = derive_slot_kek(passphrase, slot.salt, costs);
  if (!kek) return std::unexpected(kek.error());
  Nonce12 nonce{};
  qm::crypto::fill_random(nonce);
  Bytes sealed = aead_seal(*kek, nonce, content_key, view(labels::kSlot));
  OPENSSL_cleanse(kek->data(), kek->size());
  // unwrap_content_key repeats the derivation from these stored values, so they must be the ones
  // the key was derived with.
  slot.memory_kib = costs.memory_kib;
  slot.passes = costs.passes;
  slot.lanes = costs.lanes;
  // The payload is 12 bytes of nonce, then 32 of sealed key and 16 of tag, which makes the 60 of
  // kSlotPayloadSize.
  slot.payload.assign(nonce.begin(), nonce.end());
  slot.payload.insert(slot.payload.end(), sealed.begin(), sealed.end());
  return slot;
}

Result<Key32> unwrap_content_key(const KeySlot& slot, std::string_view passphrase) {
  auto kek = derive_slot_kek(passphrase, slot.salt, slot.costs());
  if (!kek) return std::unexpected(kek.error());
  // Past this check the 12-byte nonce copy and the subspan below stay within the payload.
  if (slot.payload.size() != kSlotPayloadSize)
    return std::unexpected(SyncCryptoError::corrupt("slot payload has wrong length"));
  Nonce12 nonce{};
  std::copy_n(slot.payload.begin(), 12, nonce.begin());
  // A wrong passphrase is not detected as such: it yields another wrapping key and the tag fails,
  // giving the same error as a damaged payload.
  auto opened = aead_open(*kek, nonce, ByteView(slot.payload).subspan(12), view(labels::kSlot));
  OPENSSL_cleanse(kek->data(), kek->size());
  if (!opened) return std::unexpected(opened.error());
  if (opened->size() != 32) return std::unexpected(SyncCryptoError::auth());
  Key32 key{};
  std::copy(opened->begin(), opened->end(), key.begin());
  OPENSSL_cleanse(opened->data(), opened->size());
  return key;
}

Bytes hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
  // The block counter is a single byte starting at 1, so 255 blocks of 32 bytes, 8160 in all, are
  // the most that can be produced.
  if (length > 255 * 32) throw std::invalid_argument("HKDF-Expand output too long");
  Bytes out;
  out.reserve(length);
  std::uint8_t t[32];
  unsigned int tlen = 0;
  Bytes block;
  // Length 12 takes one round and part of its block; length 40 takes two rounds, 32 bytes and then
  // 8. Length 0 runs no round and returns an empty result.
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    block.clear();
    // Chains in the previous block; in the first round tlen is 0 and nothing is added.
    block.insert(block.end(), t, t + tlen);
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(i);
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), prk.data(), static_cast<int>(prk.size()), block.data(), block.size(), t, &n))
      throw std::runtime_error("HMAC-SHA-256 failed");
    tlen = n;
    std::size_t take = std::min<std::size_t>(n, length - out.size());
    out.insert(out.end(), t, t + take);
  }
  OPENSSL_cleanse(t, sizeof t);
  return out;
}

Key32 derive_snapshot_key(const Key32& ck) { return expand_to<32>(ck, view(labels::kSnapshot)); }
Key32 derive_blob_single_key(const Key32& ck) { return expand_to<32>(ck, view(labels::kBlobSingle)); }
Key32 derive_blob_stream_key(const Key32& ck) { return expand_to<32>(ck, view(labels::kBlobStream)); }

// The nonce follows from the content hash, so sealing the same blob again repeats both nonce and
// ciphertext. This relies on the hash really belonging to the plaintext, which encrypt_blob_file
// checks first.
Nonce12 derive_blob_nonce(const Key32& blob_single_key, std::string_view hash) {
  return expand_to<12>(blob_single_key, concat(labels::kBlobNonce, view(hash)));
}

// A key of its own for each stream id lets the chunk nonces of every stream start again at zero.
Key32 derive_stream_key(const Key32& parent, ByteView stream_id) {
  return expand_to<32>(parent, concat(labels::kStreamKey, stream_id));
}

Bytes aead_seal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView aad) {
  Gcm g(key);
  Bytes out;
  out.reserve(plaintext.size() + 16);
  g.seal(nonce, plaintext, aad, out);
  return out;
}

Result<Bytes> aead_open(const Key32& key, const Nonce12& nonce, ByteView sealed, ByteView aad) {
  Gcm g(key);
  Bytes out;
  out.reserve(sealed.size());
  if (!g.open(nonce, sealed, aad, out)) return std::unexpected(SyncCryptoError::auth());
  return out;
}

std::string content_hash(ByteView data) { return qm::crypto::blake3_hex(data); }

// Upper-case digits are refused, so a digest has just one accepted spelling, and path separators
// or dots cannot occur in an accepted name.
bool is_content_hash(std::string_view t) {
  return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace qm::sync_crypto
