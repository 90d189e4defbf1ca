#pragma once
// One GET of an http(s) URL, the plain fetch behind the read tool and the plain tier: 30 s in
// all, 10 s to connect, redirects followed one hop at a time up to 10, a 20 MiB body limit.
//
// Private networks: every connection of every hop is held to the address rule
// (address_rule.h): a loopback, private or link-local address only for the host the fetch
// was asked for, and only when that host is a private or local one.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/address.h"
#include "platform/runtime/cancel.h"

namespace qm::web_fetch {

inline constexpr std::uint64_t kRawFetchByteLimit = 20971520;  // 20 MiB

struct RawFetchOptions {
  // Extra request headers ("Name: value"); the Accept header is always sent.
  std::vector<std::string> headers;
  std::chrono::milliseconds time_limit{30000};
  // The most body bytes taken, declared or received.
  std::uint64_t byte_limit = kRawFetchByteLimit;
  // False: a private or local host is refused even when it is the one asked for (a fetch no
  // user was asked about).
  bool requested_private_host_allowed = true;
  // Test seams: fixed DNS answers ("host:port:address", as curl's resolve list) and the
  // classification of a connected address.
  std::vector<std::string> resolve;
  std::function<net::AddressClass(const sockaddr*)> classify;
};

struct RawResponse {
  std::string url;           // the final URL after redirects
  std::string body;
  std::string content_type;  // the header as sent, or "" when missing or not printable ASCII
};

// Errors: "Invalid URL: {cause}", "Unsupported URL scheme: {scheme}", "HTTP request failed:
// {cause}", "HTTP error: {code} {reason}", "Response exceeds the {byte_limit} byte source limit"
// (with " (declared {n} bytes)" when the head said so), "Failed to read response body:
// {cause}", and "Blocked redirect into a private network: {url}" / "Blocked connection to a
// private network address ({address}) for {url}"; "Fetch stopped" once `cancel` fires.
std::expected<RawResponse, std::string> raw_fetch(const std::string& url, const RawFetchOptions& options,
                                                  const rt::CancellationToken& cancel);

// Nothing for a URL that parses and is http or https; else "Invalid URL: {cause}" or
// "Unsupported URL scheme: {scheme}". Every tier's fetch is refused so before it starts.
std::optional<std::string> web_url_error(const std::string& url);

// True for an error of raw_fetch that the private-network rule caused: no other tier may
// retry such a fetch, since it would go around the rule.
bool is_private_network_refusal(const std::string& error);

// The refusal of a page past the source limit, as every tier words it once the bytes it read
// pass the limit.
std::string source_limit_refusal();

// True for an error that the source limit caused (declared, received, inflated, or what a
// rendering program read or printed): another tier would only read the same page again.
bool is_size_refusal(const std::string& error);

}  // namespace qm::web_fetch
