#include "platform/secrets/redact.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/secrets/registry.h"
#include "platform/text/hex.h"

namespace qm::net {
namespace {

// Beside the credential names every map shares: the names addresses give their signatures and
// sessions.
constexpr std::array<std::string_view, 3> kSecretParts = {"passw", "signature", "session"};
// Too short to look for inside longer words ("signal", "compass"): these count as whole words.
constexpr std::array<std::string_view, 5> kSecretWords = {"sig", "pwd", "pass", "jwt", "hmac"};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr int hex_value(char c) { return text::hex_digit_value(c); }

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
  if (log::is_credential_name(plain)) return true;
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

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where an address's parts lie: its user-info is [host_start, at) when `at` is not npos, its
// host and port end at host_end.
struct Authority {
  std::size_t host_start = 0;
  std::size_t at = std::string_view::npos;
  std::size_t host_end = 0;
};

// "user:pa/ss@host": a password may hold '/', '?', '#' or a blank unencoded. When what stands
// before the first of those has a ':' followed by something that is no port number, it is
// taken as a user-info that goes on to the next '@'.
bool unfinished_userinfo(std::string_view authority) {
  if (authority.empty() || authority.front() == '[') return false;
  if (authority.find('@') != std::string_view::npos) return false;
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return false;
  return !all_digits(authority.substr(colon + 1));
}

Authority find_authority(std::string_view url) {
  Authority a;
  const std::size_t sep = url.find("://");
  a.host_start = sep == std::string_view::npos ? 0 : sep + 3;
  a.host_end = url.find_first_of("/?#", a.host_start);
  if (a.host_end == std::string_view::npos) a.host_end = url.size();
  std::string_view authority = url.substr(a.host_start, a.host_end - a.host_start);
  if (unfinished_userinfo(authority)) {
    if (const std::size_t next_at = url.find('@', a.host_end); next_at != std::string_view::npos) {
      a.host_end = url.find_first_of("/?#", next_at);
      if (a.host_end == std::string_view::npos) a.host_end = url.size();
      authority = url.substr(a.host_start, a.host_end - a.host_start);
    }
  }
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) a.at = a.host_start + at;
  return a;
}

bool is_userinfo_name_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == '+' || c == '!' ||
         c == '$' || c == '*';
}

// `text` (free text without "scheme://") with every bare "user:password@host" masked as
// "***@host": a proxy string or an address quoted without its scheme.
void append_masking_bare_userinfo(std::string& out, std::string_view text) {
  std::size_t done = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_quoted_url(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t end = i;
    while (end < text.size() && !ends_quoted_url(text[end])) ++end;
    i = end;
    // Punctuation that opens the sentence around it.
    while (start < end && (text[start] == '(' || text[start] == '[' || text[start] == '{' || text[start] == ',' ||
                           text[start] == ';' || text[start] == '='))
      ++start;
    const std::string_view word = text.substr(start, end - start);
    std::size_t at = std::string_view::npos;
    for (std::size_t k = word.size(); k-- > 0;) {
      if (word[k] == '@' && k + 1 < word.size() && (is_alnum(word[k + 1]) || word[k + 1] == '[')) {
        at = k;
        break;
      }
    }
    if (at == std::string_view::npos) continue;
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= at) continue;
    if (!std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(colon), is_userinfo_name_char))
      continue;
    out.append(text.substr(done, start - done));
    out.append(kMaskedUrlPart);
    done = start + at;
  }
  out.append(text.substr(done));
}


// A query's value is sent percent-encoded: its plain value is the secret, which the registry
// then finds in each spelling (the one sent among them).
void remember_with_decoded(std::string_view secret, log::SecretSource source) {
  log::remember_secret(text::percent_decode(secret, true), source);
  log::remember_secret(text::percent_decode(secret), source);
  log::remember_secret(secret, source);
}

void remember_param_secrets(std::string_view params, log::SecretSource source) {
  std::size_t start = 0;
  while (start <= params.size()) {
    const std::size_t amp = params.find('&', start);
    const std::string_view one = params.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::size_t eq = one.find('=');
    if (eq != std::string_view::npos && secret_parameter_name(one.substr(0, eq)))
      remember_with_decoded(one.substr(eq + 1), source);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  const Authority a = find_authority(url);
  out.append(url.substr(0, a.host_start));
  if (a.at != std::string_view::npos) {
    out.append(kMaskedUrlPart);
    out.append(url.substr(a.at, a.host_end - a.at));
  } else {
    out.append(url.substr(a.host_start, a.host_end - a.host_start));
  }
  std::string_view rest = url.substr(a.host_end);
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
    if (start == sep) {
      // No scheme before it: not an address.
      from = sep + 3;
      continue;
    }
    // "scheme://user:pa ss@host": a password with a blank goes on to the next '@' of the line.
    {
      const std::string_view so_far = text.substr(sep + 3, end - sep - 3);
      const std::size_t cut = so_far.find_first_of("/?#");
      if (unfinished_userinfo(so_far.substr(0, cut))) {
        std::size_t k = end;
        while (k < text.size() && k - end < 256 && text[k] != '@' && text[k] != '\n' && text[k] != '\'' &&
               text[k] != '"' && text[k] != '<' && text[k] != '>' && text[k] != '`' &&
               text.substr(k, 3) != "://")
          ++k;
        if (k < text.size() && text[k] == '@') {
          end = k + 1;
          while (end < text.size() && !ends_quoted_url(text[end])) ++end;
        }
      }
    }
    while (end > sep + 3 && trails_quoted_url(text[end - 1])) --end;
    append_masking_bare_userinfo(out, text.substr(done, start - done));
    out.append(redact_url(text.substr(start, end - start)));
    done = end;
    from = std::max(end, sep + 3);
  }
  append_masking_bare_userinfo(out, text.substr(done));
  return out;
}

std::string redact_text(std::string_view text) {
  if (!log::has_secrets()) return redact_urls_in(text);
  return redact_urls_in(log::redact_secrets(text));
}

void remember_url_secrets(std::string_view url, log::SecretSource source) noexcept {
  try {
    const Authority a = find_authority(url);
    if (a.at != std::string_view::npos) {
      const std::string_view userinfo = url.substr(a.host_start, a.at - a.host_start);
      const std::size_t colon = userinfo.find(':');
      if (colon == std::string_view::npos) {
        // A user-info without a password is most often a token standing in for the user.
        remember_with_decoded(userinfo, source);
      } else {
        remember_with_decoded(userinfo.substr(colon + 1), source);
        // libcurl sends it as Basic credentials, which a server may quote back.
        log::remember_basic_credentials(text::percent_decode(userinfo), source);
      }
    }
    std::string_view rest = url.substr(a.host_end);
    const std::size_t q = rest.find_first_of("?#");
    if (q == std::string_view::npos) return;
    rest.remove_prefix(q + 1);
    std::size_t hash = rest.find('#');
    remember_param_secrets(rest.substr(0, hash), source);
    if (hash != std::string_view::npos) remember_param_secrets(rest.substr(hash + 1), source);
  } catch (...) {
    // Out of memory: the address's secrets stay unknown, as they were.
  }
}

void remember_header_secret(std::string_view name, std::string_view value, log::SecretSource source) noexcept {
  try {
    if (!log::is_credential_name(name)) return;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // "Bearer sk-...", "Basic dXNlcjpwdw==": the token, without the scheme word, so that a
    // text quoting it keeps the blank and the word before it.
    if (plain_name(name).ends_with("authorization"))
      if (const std::size_t blank = value.find(' '); blank != std::string_view::npos) value = value.substr(blank + 1);
    log::remember_secret(value, source);
  } catch (...) {
  }
}

void remember_proxy_secrets() noexcept {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name)) remember_url_secrets(v, log::SecretSource::Stored);
}

}  // namespace qm::net
