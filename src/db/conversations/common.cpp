#include "src/db/conversations/common.h"

#include "platform/ids/uuid.h"
#include "platform/text/hex.h"
#include "platform/time/rfc3339.h"

namespace qm::db {

std::string new_store_id() { return qm::uuid_v7(); }
std::string store_now() { return qm::now_rfc3339(); }

}  // namespace qm::db

namespace qm::db {

std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<std::array<std::uint8_t, 16>> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string_view body = text;
  size_t offset = 0;  // characters before the body, for 1-based positions in messages
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
  }
  if (body.size() != 32 && body.size() != 36)
    return fail("invalid length: expected length 32 for simple format, found " +
                std::to_string(text.size()));
  std::array<std::uint8_t, 16> out{};
  size_t nibble = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (body.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-')
        return fail(std::string("invalid character: expected `-`, found `") + c + "` at " +
                    std::to_string(offset + i + 1));
      continue;
    }
    int v = qm::text::hex_digit_value(c);
    if (v < 0) {
      return fail(std::string("invalid character: expected an optional prefix of `urn:uuid:` "
                              "followed by [0-9a-fA-F-], found `") +
                  c + "` at " + std::to_string(offset + i + 1));
    }
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  return out;
}

}  // namespace qm::db
