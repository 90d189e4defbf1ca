/*
 * Sorts IPv4 and IPv6 addresses into reachability classes and pulls schemes, hosts and loopback
 * origins out of URL text. Socket addresses and textual literals both end in the same two
 * byte-level classifiers, so an address gets one answer whichever way it arrives. The host and
 * origin checks build on the literal parser and work on text alone, with no name lookup. Text that
 * does not fit comes back as nullopt. The one shared state is the mutex-guarded set of names
 * already warned about in `loopback_test_origin`.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/log/log.h"

namespace qm::net {
namespace {

AddressClass classify_v4(std::uint32_t a) {  // host byte order
  const auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x7F000000, 8)) return AddressClass::Loopback;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10))
    return AddressClass::Private;
  if (in(0xA9FE0000, 16)) return AddressClass::LinkLocal;
  if (in(0x00000000, 8) || in(0xE0000000, 4) || in(0xF0000000, 4)) return AddressClass::Unspecified;
  return AddressClass::Public;
}

AddressClass classify_v6(const std::array<unsigned char, 16>& b) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b.data(), kMapped, 12) == 0) {
    return classify_v4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                       std::uint32_t{b[14]} << 8 | b[15]);
  }
  bool zero_head = true;
  for (int i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[15] == 1) return AddressClass::Loopback;
  if (zero_head && b[15] == 0) return AddressClass::Unspecified;
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::Private;
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::LinkLocal;
  if (b[0] == 0xFF) return AddressClass::Unspecified;
  return AddressClass::Public;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// The caller's storage must be as large as its family's structure, since that many bytes are
// copied. A null pointer or another family gives Unspecified, which `is_non_public` counts as
// non-public.
AddressClass classify_address(const sockaddr* address) {
  if (!address) return AddressClass::Unspecified;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return classify_v4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    std::array<unsigned char, 16> b;
    std::memcpy(b.data(), &v6.sin6_addr, 16);
    return classify_v6(b);
  }
  return AddressClass::Unspecified;
}

// Accepts an address with or without brackets; nullopt means the text is not a literal, for
// example a host name. The copy into a string supplies the terminating NUL that inet_pton needs.
std::optional<AddressClass> classify_ip_literal(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return classify_v4(ntohl(v4.s_addr));
  std::array<unsigned char, 16> v6;
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return classify_v6(v6);
  return std::nullopt;
}

bool is_non_public(AddressClass c) { return c != AddressClass::Public; }

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  // One trailing root dot is dropped, so "LOCALHOST." matches too.
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost") return true;
  const auto c = classify_ip_literal(h);
  return c && *c == AddressClass::Loopback;
}

std::optional<std::string> leading_url_scheme(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  const auto colon = url.find(':');
  // The order matters: an empty `url` has no colon, so front() is not reached for it.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front())))
    return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

std::optional<std::string> url_host(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : url.substr(0, sep))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return lower(host);
}

// Needs a lower-case scheme, a literal loopback address and an explicit port; "localhost" is
// refused because it is not a literal. A path, query or user-info after the port fails the digit
// check.
std::optional<std::string> parse_loopback_origin(std::string_view value) {
  std::string_view rest;
  if (value.starts_with("http://")) rest = value.substr(7);
  else if (value.starts_with("https://")) rest = value.substr(8);
  else return std::nullopt;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    host = rest.substr(0, close + 1);
    port = rest.substr(close + 2);
  } else {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  // Five digits at most keep `n` at or below 99999, so the sum cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  const auto c = classify_ip_literal(host);
  if (!c || *c != AddressClass::Loopback) return std::nullopt;
  if (host.front() != '[' && host.find(':') != std::string_view::npos) return std::nullopt;
  return std::string(value.substr(0, value.size() - (value.ends_with('/') ? 1 : 0)));
}

// Reads the environment on each call. Unset and empty values are passed over silently; a rejected
// one is warned about once per name, and the warning shows the name but not the value.
std::optional<std::string> loopback_test_origin(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  if (auto origin = parse_loopback_origin(value)) return origin;
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard lock(mutex);
  if (warned.insert(name).second)
    log::warn("quillmere::net", "{} ignored: only http(s) on 127.0.0.0/8 or [::1] with a port is accepted", name);
  return std::nullopt;
}

}  // namespace qm::net
