/*
 * Decides whether a fetch may connect to a non-public address. The constructor stores the
 * requested host only if the URL is itself private, and judge() later compares each connection's
 * host with it. Both sides pass through rule_host, so spelling differences do not matter.
 */
#include "src/web_fetch/address_rule.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>

#include "agent-core/judgment/bash/network_commands.h"
#include "platform/secrets/redact.h"
#include "platform/text/ascii.h"

namespace qm::web_fetch {

// Turns "[::1]" into "::1" and "Example.COM." into "example.com".
std::string rule_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  while (host.ends_with('.')) host.remove_suffix(1);
  return text::ascii_lower(host);
}

std::string address_text(const sockaddr* a) {
  // Zeroed, so an address family other than these two gives an empty text.
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  return buf;
}

AddressRule::AddressRule(std::string_view requested_url) {
  // The permission gate's own test of the URL decides whether the user was asked about it.
  if (!bash::is_private_url(requested_url)) return;
  // An empty host is not stored, since it would then match a connection that names no host.
  if (auto host = net::url_host(requested_url); host && !rule_host(*host).empty()) allowed_host_ = rule_host(*host);
}

bool AddressRule::allows(std::string_view host) const { return allowed_host_ && *allowed_host_ == rule_host(host); }

std::optional<std::string> AddressRule::judge(std::string_view host, net::AddressClass c, std::string_view address,
                                              std::string_view target) const {
  if (!net::is_non_public(c) || allows(host)) return std::nullopt;
  return fmt::format("{} ({}) for {}", kBlockedConnection, address, net::redact_url(target));
}

net::ConnectJudge AddressRule::proxy_judge() const {
  // The judge carries its own copy of the rule, so it may outlive this object.
  return [rule = *this](const net::ProxyConnection& c) {
    return rule.judge(c.host, net::classify_address(c.address), address_text(c.address), c.target);
  };
}

}  // namespace qm::web_fetch
