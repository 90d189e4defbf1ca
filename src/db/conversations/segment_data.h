#pragma once
// The layout of the embedded segmentation data, shared by the build-time converter that
// writes it and the cutter that reads it in place. Header-only and free of the platform
// library, so the converter can include it.
//
// The data is laid out so that the cutter uses it where it lies in the program's read-only
// data: no table is built on the heap, the first cut costs nothing extra, and only the pages
// that lookups touch become resident.
//
// Layout (little endian, every section starting on an 8-byte boundary):
//   char[8]   magic "QMSEGD02"
//   u64       sum of all word frequencies
//   u32       number of keys (words and word prefixes)
//   u32       number of hash slots
//   u32       byte length of the key text
//   u32[4]    number of emission entries per state (B M E S)
//   u32       zero
//   f64[4]    start log-probabilities, states B M E S
//   f64[4][4] transition log-probabilities from x to y (absent = -3.14e100)
//   u64[slots] the key table: open addressing with linear probing, see Slot below
//   key text: the words' bytes back to back (a prefix is a leading part of its word's bytes)
//   per state: u32 code points in ascending order, then f64 log-probabilities in that order

#include <cstdint>
#include <string_view>

namespace qm::db::segment_data {

inline constexpr char kMagic[8] = {'Q', 'M', 'S', 'E', 'G', 'D', '0', '2'};
inline constexpr std::size_t kHeaderBytes = 8 + 8 + 4 * 3 + 4 * 4 + 4 + 8 * 4 + 8 * 16;

// One slot of the key table, packed in 64 bits: where the key's bytes are in the key text,
// how many there are, the word's frequency (0 for a key that is only a prefix of words), and
// some bits of the key's hash that turn away most other keys without reading their bytes.
// A slot of length 0 is empty.
struct Slot {
  static constexpr unsigned kOffsetBits = 23;
  static constexpr unsigned kLengthBits = 8;
  static constexpr unsigned kFreqBits = 21;
  static constexpr unsigned kTagBits = 64 - kOffsetBits - kLengthBits - kFreqBits;
  static constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << kOffsetBits) - 1;
  static constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << kLengthBits) - 1;
  static constexpr std::uint64_t kMaxFreq = (std::uint64_t{1} << kFreqBits) - 1;
  static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << kTagBits) - 1;

  static constexpr std::uint64_t pack(std::uint64_t offset, std::uint64_t length, std::uint64_t freq,
                                      std::uint64_t hash) {
    return offset | (length << kOffsetBits) | (freq << (kOffsetBits + kLengthBits)) |
           (tag_of(hash) << (kOffsetBits + kLengthBits + kFreqBits));
  }
  static constexpr std::uint64_t tag_of(std::uint64_t hash) { return hash & kTagMask; }
  static constexpr std::uint64_t offset(std::uint64_t s) { return s & kMaxOffset; }
  static constexpr std::uint64_t length(std::uint64_t s) { return (s >> kOffsetBits) & kMaxLength; }
  static constexpr std::uint64_t freq(std::uint64_t s) { return (s >> (kOffsetBits + kLengthBits)) & kMaxFreq; }
  static constexpr std::uint64_t tag(std::uint64_t s) { return s >> (kOffsetBits + kLengthBits + kFreqBits); }
};

// 64-bit FNV-1a of the key's bytes, its bits then mixed (FNV alone leaves the high bits of
// short keys alike, and those pick the slot).
inline std::uint64_t hash_key(std::string_view key) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The first slot to probe: the hash's high bits scaled onto the table, so the table needs
// no power-of-two size and the tag (its low bits) stays independent of the position.
inline std::uint64_t home_slot(std::uint64_t hash, std::uint64_t slots) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(hash) * slots) >> 64);
}

inline constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace qm::db::segment_data
