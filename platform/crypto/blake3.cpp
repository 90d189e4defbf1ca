/*
 * Hashes input by cutting it into 1024-byte chunks, chaining the 64-byte blocks inside a chunk
 * through compress, and joining the chunk results pairwise into a binary tree. Left subtrees wait
 * on a stack until their right partner is ready. The final node is held as an Output rather than
 * finished at once, because only the very last compression may carry kRoot and it is not known to
 * be last until the input ends.
 */
#include "platform/crypto/blake3.h"

#include <cstring>
#include <vector>

#include "platform/crypto/base64.h"

namespace qm::crypto {
namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Word i of the next round's message is word kPermutation[i] of the current one, so new word 0 is
// old word 2.
constexpr std::size_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kBlockLen = 64, kChunkLen = 1024;

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; g passes 16, 12,
// 8 and 7.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// Takes m by value because the words are reordered in place between rounds. The first eight words
// of the result serve as a chaining value or, for the root, as the digest.
Words16 compress(const Words8& cv, Words16 m, std::uint64_t counter, std::uint32_t block_len, std::uint32_t flags) {
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
               static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  for (int round = 0; round < 7; ++round) {
    // The first four calls mix the columns of the 4x4 state and the next four its diagonals, so a
    // change in one column reaches the others.
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (round < 6) {
      Words16 permuted;
      for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[kPermutation[i]];
      m = permuted;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // The low half must be folded before the next line changes s[i + 8].
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

// Reads little-endian words whatever the host's byte order. A short block (len at most 64) is
// padded with zeros, and block_len in the compression tells that padding from real zero bytes.
Words16 load_block(const std::uint8_t* p, std::size_t len) {
  std::uint8_t buf[kBlockLen] = {};
  if (len) std::memcpy(buf, p, len);
  Words16 m;
  for (std::size_t i = 0; i < 16; ++i) {
    m[i] = std::uint32_t(buf[4 * i]) | std::uint32_t(buf[4 * i + 1]) << 8 | std::uint32_t(buf[4 * i + 2]) << 16 |
           std::uint32_t(buf[4 * i + 3]) << 24;
  }
  return m;
}

Words8 first8(const Words16& s) { return {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]}; }

// What the last compression of a node needs, kept back so the root can take the ROOT flag.
struct Output {
  Words8 cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;
  Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
};

Output chunk_output(const std::uint8_t* p, std::size_t len, std::uint64_t chunk_index) {
  Words8 cv;
  std::copy(std::begin(kIv), std::end(kIv), cv.begin());
  // Empty input still counts as one block. With len 130 there are 3 blocks: two full ones are
  // compressed in the loop, and the last starts at 128 and holds 2 bytes. With len 64 the single
  // block is kept whole for the Output.
  const std::size_t blocks = len == 0 ? 1 : (len + kBlockLen - 1) / kBlockLen;
  for (std::size_t b = 0; b + 1 < blocks; ++b) {
    const std::uint32_t flags = b == 0 ? kChunkStart : 0;
    cv = first8(compress(cv, load_block(p + b * kBlockLen, kBlockLen), chunk_index, kBlockLen, flags));
  }
  const std::size_t last = (blocks - 1) * kBlockLen;
  const auto last_len = static_cast<std::uint32_t>(len - last);
  return Output{cv, load_block(p + last, last_len), chunk_index, last_len,
                (blocks == 1 ? kChunkStart : 0) | kChunkEnd};
}

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  // Order matters: the left child fills words 0 to 7 and the right child words 8 to 15, so
  // swapping them changes the hash.
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  Words8 key;
  std::copy(std::begin(kIv), std::end(kIv), key.begin());
  return Output{key, block, 0, kBlockLen, kParent};
}

}  // namespace

Blake3Digest blake3(ByteView data) {
  const std::uint8_t* p = data.data();
  const std::size_t len = data.size();
  const std::size_t chunks = len == 0 ? 1 : (len + kChunkLen - 1) / kChunkLen;
  std::vector<Words8> stack;
  // Stops before the last chunk, even a full one. With three chunks, chunk 0 is pushed, chunk 1
  // merges with it (total 2 has one trailing zero bit), and chunk 2 is left for the code below.
  for (std::uint64_t i = 0; i + 1 < chunks; ++i) {
    Words8 cv = chunk_output(p + i * kChunkLen, kChunkLen, i).chaining_value();
    // Merge completed subtrees: one merge per trailing zero bit of the new chunk count.
    for (std::uint64_t total = i + 1; (total & 1) == 0; total >>= 1) {
      cv = parent_output(stack.back(), cv).chaining_value();
      stack.pop_back();
    }
    stack.push_back(cv);
  }
  const std::size_t last = (chunks - 1) * kChunkLen;
  Output out = chunk_output(p + last, len - last, chunks - 1);
  // The top of the stack is the nearest subtree on the left, so folding from the top down keeps
  // the input order.
  while (!stack.empty()) {
    out = parent_output(stack.back(), out.chaining_value());
    stack.pop_back();
  }
  const Words16 root = compress(out.cv, out.block, 0, out.block_len, out.flags | kRoot);
  Blake3Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(root[i] >> (8 * j));
  }
  return digest;
}

std::string blake3_hex(ByteView data) { return hex_encode(blake3(data)); }

}  // namespace qm::crypto
