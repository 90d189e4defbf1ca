#pragma once
// Where a network address leads: this machine, a private network, or the public internet.
// Fetches that the model or a web page can steer must not be walked into the user's own
// machine or local network by a redirect or a DNS answer, and OAuth endpoints may use plain
// http only on this machine. Both decisions rest on the classes below.

#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace qm::net {

enum class AddressClass {
  Public,
  Loopback,     // 127.0.0.0/8, ::1
  Private,      // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7
  LinkLocal,    // 169.254/16, fe80::/10
  Unspecified,  // 0.0.0.0/8, ::, multicast, broadcast and the reserved 240/4
};

// IPv4-mapped IPv6 addresses are judged as the IPv4 address they carry. Families other than
// IPv4 and IPv6 are Unspecified.
AddressClass classify_address(const sockaddr* address);

// A numeric address, IPv6 with or without brackets ("[::1]", "::1"). Nothing for a name.
std::optional<AddressClass> classify_ip_literal(std::string_view text);

// True for anything but Public: the ranges a fetch from outside input must not reach.
bool is_non_public(AddressClass c);

// "localhost" (any letter case, with or without a trailing dot), 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// The scheme a URL begins with, as the URL standard reads it (leading controls and blanks
// skipped; a letter, then letters, digits, "+", "-" or "."; then ":"), in lower case; nothing
// when the text does not begin with one.
std::optional<std::string> leading_url_scheme(std::string_view url);

// The host of an absolute http(s) URL in lower case, without brackets, user info or port;
// nothing when the URL has no "scheme://host" form.
std::optional<std::string> url_host(std::string_view url);

// A test-only origin taken from the environment variable `name`: accepted only as
// "http://" or "https://" followed by a loopback address (127.0.0.0/8 or [::1]) and a port,
// with nothing after but an optional "/". Answers the origin without the trailing slash.
// Anything else is ignored with one warning per variable and process.
std::optional<std::string> loopback_test_origin(const char* name);

// The check behind `loopback_test_origin`, on a given value.
std::optional<std::string> parse_loopback_origin(std::string_view value);

}  // namespace qm::net
