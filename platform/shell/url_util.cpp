/*
 * Gives the bridges their text helpers, mostly thin wrappers over the shared text functions and
 * the JSON library.
 */
#include "platform/shell/url_util.h"

#include <nlohmann/json.hpp>

#include "platform/text/ascii.h"
#include "platform/text/hex.h"

namespace qm::shell {

std::string percent_decode(std::string_view text) { return text::percent_decode(text); }

std::string to_lower(std::string_view text) { return text::ascii_lower(text); }

std::string cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    // The name must match exactly, case included. Only the first "=" splits, so in "a=1; b=x=y"
    // the cookie b gives "x=y".
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    pos = end + 1;
  }
  return "";
}

std::string json_string(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

}  // namespace qm::shell
