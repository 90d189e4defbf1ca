/*
 * Turns secrets into short masks for display and recognises such a mask when it comes back. The
 * other functions build on mask_secret: the stored-value form unseals first, the configuration
 * form applies that to each string under two objects, and the comparison masks the stored plain
 * text again. Nothing is kept between calls.
 */
#include "src/db/catalog/secret_mask.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json/capped.h"
#include "src/services/sealed_text.h"

namespace qm::catalog {

namespace {
constexpr std::size_t kRevealFrom = 16;  // shorter keys would give away too large a share
constexpr std::string_view kFullMask = "********";

bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7e;
  });
}
}  // namespace

std::string mask_secret(std::string_view plain) {
  if (plain.empty()) return {};
  // At 16 characters the partial form shows 7 and hides 9; a 15-character key gets the full mask,
  // and so does one with a space or a non-ASCII byte.
  if (plain.size() < kRevealFrom || !printable_ascii(plain)) return std::string(kFullMask);
  std::string out(plain.substr(0, 3));
  out += "...";
  out += plain.substr(plain.size() - 4);
  return out;
}

bool is_mask_of(std::string_view sent, std::string_view stored_plain) {
  if (sent.empty() || stored_plain.empty()) return false;
  return sent == mask_secret(stored_plain);
}

}  // namespace qm::catalog

namespace qm::catalog {

std::string mask_stored_secret(std::string_view stored) {
  auto plain = services::unseal_text(stored);
  return plain ? mask_secret(*plain) : std::string(kFullMask);
}

std::string mask_config_secrets(std::string_view config_text) {
  auto j = qm::json::parse_capped_ordered(config_text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::string(config_text);
  bool changed = false;
  for (const char* key : {"env", "headers"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_object()) continue;
    changed = true;
    for (auto& [name, value] : it->items()) {
      if (!value.is_string()) {
        value = std::string(kFullMask);
        continue;
      }
      value = mask_stored_secret(value.get<std::string>());
    }
  }
  // The text is written anew only when one of the two objects was found; otherwise it keeps its
  // original spacing.
  return changed ? j.dump() : std::string(config_text);
}

}  // namespace qm::catalog
