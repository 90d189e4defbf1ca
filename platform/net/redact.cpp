#include "platform/net/redact.h"

#include <algorithm>
#include <array>

namespace qm::net {
namespace {

constexpr std::array<std::string_view, 8> kSecretParts = {
    "key", "token", "secret", "passw", "signature", "auth", "credential", "session"};
// Too short to look for inside longer words ("signal", "compass"): these count as whole words.
constexpr std::array<std::string_view, 5> kSecretWords = {"sig", "pwd", "pass", "jwt", "hmac"};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded and in lower case, '+' as a blank.
std::string plain_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// Whether a query parameter of this name carries a secret (case and percent-encoding aside).
bool secret_parameter_name(std::string_view name) {
  const std::string plain = plain_name(name);
  for (std::string_view part : kSecretParts)
    if (plain.find(part) != std::string::npos) return true;
  std::size_t i = 0;
  while (i < plain.size()) {
    while (i < plain.size() && !is_alnum(plain[i])) ++i;
    std::size_t j = i;
    while (j < plain.size() && is_alnum(plain[j])) ++j;
    const std::string_view word = std::string_view(plain).substr(i, j - i);
    for (std::string_view w : kSecretWords)
      if (word == w) return true;
    i = j;
  }
  return false;
}

// `params` ("a=1&b=2", a query or a fragment) with the values of secret-named ones masked.
void append_masked_params(std::string& out, std::string_view params) {
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = params.find('&', start);
    const std::string_view one = params.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::size_t eq = one.find('=');
    if (eq != std::string_view::npos && eq + 1 < one.size() && secret_parameter_name(one.substr(0, eq))) {
      out.append(one.substr(0, eq + 1));
      out.append(kMaskedUrlPart);
    } else {
      out.append(one);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
}

bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Where an address quoted in free text ends: at a blank, a quote or a bracket of markup.
bool ends_quoted_url(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '<' ||
         c == '>' || c == '`';
}

// Punctuation that closes the sentence around an address rather than belonging to it.
bool trails_quoted_url(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == ')' || c == ']' || c == '}';
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  const std::size_t sep = url.find("://");
  const std::size_t host_start = sep == std::string_view::npos ? 0 : sep + 3;
  std::size_t host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  out.append(url.substr(0, host_start));
  const std::string_view authority = url.substr(host_start, host_end - host_start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.append(kMaskedUrlPart);
    out.append(authority.substr(at));
  } else {
    out.append(authority);
  }
  std::string_view rest = url.substr(host_end);
  const std::size_t q = rest.find_first_of("?#");
  out.append(rest.substr(0, q));
  if (q == std::string_view::npos) return out;
  rest.remove_prefix(q);
  // The query, then the fragment (where a sign-in answer may carry a token too).
  while (!rest.empty()) {
    const char mark = rest.front();
    out += mark;
    rest.remove_prefix(1);
    const std::size_t next = mark == '?' ? rest.find('#') : std::string_view::npos;
    const std::string_view params = rest.substr(0, next);
    append_masked_params(out, params);
    rest.remove_prefix(params.size());
  }
  return out;
}

std::string redact_urls_in(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    std::size_t start = sep;
    while (start > done && is_scheme_char(text[start - 1])) --start;
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_quoted_url(text[end])) ++end;
    while (end > sep + 3 && trails_quoted_url(text[end - 1])) --end;
    if (start == sep) {
      // No scheme before it: not an address.
      from = sep + 3;
      continue;
    }
    out.append(text.substr(done, start - done));
    out.append(redact_url(text.substr(start, end - start)));
    done = end;
    from = std::max(end, sep + 3);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace qm::net
