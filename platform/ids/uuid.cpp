#include "platform/ids/uuid.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/text/hex.h"

namespace qm {

std::string format_uuid(const UuidBytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

namespace {

// Reads the bare 32-digit or hyphenated 8-4-4-4-12 body shared by both readers. `offset` is the
// number of characters before the body and `full_size` the length of the whole text, so that
// a reason names positions and lengths of what the caller was given. Reasons are only built
// when asked for: parse_uuid runs on hot paths and never wants them.
std::optional<UuidBytes> read_uuid_body(std::string_view body, std::size_t offset, std::size_t full_size,
                                        std::string* why) {
  if (body.size() != 32 && body.size() != 36) {
    if (why) *why = "invalid length: expected length 32 for simple format, found " + std::to_string(full_size);
    return std::nullopt;
  }
  const bool hyphenated = body.size() == 36;
  UuidBytes out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c == '-') continue;
      if (why)
        *why = std::string("invalid character: expected `-`, found `") + c + "` at " +
               std::to_string(offset + i + 1);
      return std::nullopt;
    }
    const int v = qm::text::hex_digit_value(c);
    if (v < 0) {
      if (why)
        *why = std::string("invalid character: expected an optional prefix of `urn:uuid:` "
                           "followed by [0-9a-fA-F-], found `") +
               c + "` at " + std::to_string(offset + i + 1);
      return std::nullopt;
    }
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  return out;
}

}  // namespace

std::optional<UuidBytes> parse_uuid(std::string_view text) { return read_uuid_body(text, 0, text.size(), nullptr); }

std::optional<UuidBytes> parse_uuid_text(std::string_view text, std::string* why) {
  std::string_view body = text;
  std::size_t offset = 0;
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
  }
  return read_uuid_body(body, offset, text.size(), why);
}

namespace {

// The last id's timestamp and 74 bits of random/counter, kept so that ids only ever grow.
struct V7State {
  std::mutex mu;
  std::uint64_t ms = 0;
  std::uint16_t rand_a = 0;  // 12 bits
  std::uint64_t rand_b = 0;  // 62 bits
};

}  // namespace

std::string uuid_v7() {
  static V7State state;
  std::uint8_t rnd[16];
  crypto::fill_random(rnd);
  auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  std::uint64_t ms;
  std::uint16_t a;
  std::uint64_t b;
  {
    std::lock_guard lock(state.mu);
    if (now_ms > state.ms) {
      ms = now_ms;
      a = static_cast<std::uint16_t>(((rnd[0] << 8) | rnd[1]) & 0x0FFF);
      b = 0;
      for (int i = 2; i < 10; ++i) b = (b << 8) | rnd[i];
      b &= (std::uint64_t{1} << 62) - 1;
    } else {
      // Same millisecond (or the clock went back): step the counter by a random amount so
      // that ids stay increasing and still hard to guess.
      std::uint64_t step = 1 + ((static_cast<std::uint64_t>(rnd[10]) << 24) | (rnd[11] << 16) |
                                (rnd[12] << 8) | rnd[13]);
      ms = state.ms;
      a = state.rand_a;
      b = state.rand_b + step;
      if (b >> 62) {
        b &= (std::uint64_t{1} << 62) - 1;
        if (++a > 0x0FFF) {
          a = 0;
          ++ms;
        }
      }
    }
    state.ms = ms;
    state.rand_a = a;
    state.rand_b = b;
  }
  UuidBytes u{};
  for (int i = 0; i < 6; ++i) u[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  u[6] = static_cast<std::uint8_t>(0x70 | (a >> 8));
  u[7] = static_cast<std::uint8_t>(a & 0xFF);
  u[8] = static_cast<std::uint8_t>(0x80 | ((b >> 56) & 0x3F));
  for (int i = 1; i < 8; ++i) u[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
  return format_uuid(u);
}

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
  auto ns = parse_uuid(namespace_uuid);
  if (!ns) throw std::invalid_argument("not a UUID: " + std::string(namespace_uuid));
  crypto::Bytes data(ns->begin(), ns->end());
  data.insert(data.end(), name.begin(), name.end());
  auto digest = crypto::sha1(crypto::ByteView(data));
  UuidBytes u{};
  std::copy(digest.begin(), digest.begin() + 16, u.begin());
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return format_uuid(u);
}

}  // namespace qm
