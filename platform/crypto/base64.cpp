/*
 * Turns bytes into text and back as padded base64, unpadded base64 with the URL alphabet, and
 * lower-case hex. Both base64 forms share encode and decode and differ only in the alphabet and
 * the padding flag. The decoders are strict: one bad character or length fails the whole text with
 * a message, and no partial result is returned.
 */
#include "platform/crypto/base64.h"

#include <array>

#include "platform/text/hex.h"

namespace qm::crypto {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps any byte value to its 6-bit value, or to -1 outside the alphabet. The fill matters because
// 0 is the value of 'A'. '=' also maps to -1, so it is rejected wherever it is not trailing
// padding.
std::array<int, 256> reverse_table(const char* alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}

std::string encode(ByteView in, const char* alphabet, bool pad) {
  // Written through a pointer into a buffer of the final size: secrets of a few MiB go through
  // here on every provider-key read and write.
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() - whole * 3;
  // Without padding, one left-over byte needs 2 symbols and two need 3. Four input bytes thus give
  // 8 characters padded and 6 unpadded.
  const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
  std::string out(whole * 4 + tail, '\0');
  char* o = out.data();
  const std::uint8_t* p = in.data();
  for (std::size_t n = 0; n < whole; ++n, p += 3, o += 4) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E and becomes "TWFu".
    std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  // The missing low bits are zero, which decode insists on. "M" becomes "TQ==", or "TQ" without
  // padding.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{p[0]} << 16;
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    if (pad) o[3] = '=';
  }
  return out;
}

// Gives the byte as a number, so unprintable input stays readable in the message.
std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Checks the symbols first, then length and padding, then the spare bits, so a text with several
// faults reports the first in that order.
std::expected<Bytes, std::string> decode(std::string_view text, const std::array<int, 256>& table,
                                         bool padded) {
  // Symbols proper end where padding starts.
  std::size_t symbols = text.size();
  if (padded) {
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    for (std::size_t k = 0; k < symbols; ++k) {
      auto c = static_cast<unsigned char>(text[k]);
      if (table[c] < 0) return std::unexpected(symbol_error("Invalid symbol", c, k));
    }
    std::size_t pad = text.size() - symbols;
    // Three symbols without padding report the length, while "TWFu=" reports the padding.
    if (text.size() % 4 != 0) {
      if (pad == 0) return std::unexpected("Invalid input length: " + std::to_string(text.size()));
      return std::unexpected(std::string("Invalid padding"));
    }
    // Here the length is a multiple of 4, so one '=' goes with three symbols in the last group and
    // two with two. "====" and "A===" fail on the count.
    if (pad > 2 || (symbols % 4) + pad != (pad == 0 ? 0u : 4u)) {
      return std::unexpected(std::string("Invalid padding"));
    }
  } else {
    for (std::size_t k = 0; k < text.size(); ++k) {
      auto c = static_cast<unsigned char>(text[k]);
      if (table[c] < 0) return std::unexpected(symbol_error("Invalid symbol", c, k));
    }
  }
  // One left-over symbol carries 6 bits, less than a byte. Only unpadded text can get this far
  // with such a length.
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(text.size()));

  // Sized for the whole groups alone; the one or two bytes of a short last group are appended
  // after the loop.
  Bytes out(symbols / 4 * 3);
  std::uint8_t* o = out.data();
  std::size_t k = 0;
  // The table values need no check here, since every symbol was tested above.
  for (; k + 4 <= symbols; k += 4, o += 3) {
    std::uint32_t v = (table[static_cast<unsigned char>(text[k])] << 18) |
                      (table[static_cast<unsigned char>(text[k + 1])] << 12) |
                      (table[static_cast<unsigned char>(text[k + 2])] << 6) |
                      table[static_cast<unsigned char>(text[k + 3])];
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  std::size_t rest = symbols - k;
  if (rest >= 2) {
    std::uint32_t v = (table[static_cast<unsigned char>(text[k])] << 18) |
                      (table[static_cast<unsigned char>(text[k + 1])] << 12);
    if (rest == 3) v |= table[static_cast<unsigned char>(text[k + 2])] << 6;
    // The bits below the last whole byte must be zero, or two texts would mean one value.
    std::uint32_t spare = rest == 2 ? (v & 0xFFFF) : (v & 0xFF);
    // "TR" decodes to the same first byte as "TQ" but leaves 0x1000 in the spare bits, so it fails
    // with "Invalid last symbol 82, offset 1."
    if (spare != 0) {
      std::size_t last = k + rest - 1;
      return std::unexpected(
          symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace

std::string base64_encode(ByteView bytes) { return encode(bytes, kStd, true); }

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  // Built on the first call and only read afterwards; initialising a static local is thread-safe
  // in C++.
  static const auto table = reverse_table(kStd);
  return decode(text, table, true);
}

std::string base64url_encode(ByteView bytes) { return encode(bytes, kUrl, false); }

std::expected<Bytes, std::string> base64url_decode(std::string_view text) {
  static const auto table = reverse_table(kUrl);
  return decode(text, table, false);
}

std::string hex_encode(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first, so 0x2F becomes "2f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::expected<Bytes, std::string> hex_decode(std::string_view text) {
  // An even length is what keeps text[i + 1] in range in the loop.
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = qm::text::hex_digit_value(text[i]);
    int lo = qm::text::hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // When both characters of a pair are bad, the first one is reported.
      std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected("Invalid character '" + std::string(1, text[at]) + "' at position " +
                             std::to_string(at));
    }
    // "2f" gives 2 * 16 + 15 = 47.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace qm::crypto
