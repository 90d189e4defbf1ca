#pragma once
// The one address rule of every fetch tier, for every connection a fetch makes (the first
// one, each redirect, and whatever a rendered page loads): a connection to a loopback,
// private or link-local address, judged after name resolution, goes only to the host the
// fetch was asked for, and only when that host is itself a private or local name or address.
// Such a host is what the permission gate put to the user (or what the user's mode lets
// through without asking); a host that a redirect, a page or a DNS answer brings in never
// inherits that allowance.

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/address.h"
#include "platform/net/filter_proxy.h"

namespace qm::web_fetch {

// How every refusal of the rule begins.
inline constexpr std::string_view kBlockedConnection = "Blocked connection to a private network address";

class AddressRule {
 public:
  explicit AddressRule(std::string_view requested_url);

  // True when `host` may lead to a non-public address: it is the allowed host.
  bool allows(std::string_view host) const;

  // Nothing when a connection for `host` to an address of class `c` may be made; else
  // "Blocked connection to a private network address ({address}) for {target}".
  std::optional<std::string> judge(std::string_view host, net::AddressClass c, std::string_view address,
                                   std::string_view target) const;

  // The same rule for the connections of the fetch proxy.
  net::ConnectJudge proxy_judge() const;

 private:
  std::optional<std::string> allowed_host_;
};

// A host as the rule compares it: ASCII lower case, without brackets or trailing dots.
std::string rule_host(std::string_view host);

// The text of a numeric socket address ("127.0.0.1", "::1").
std::string address_text(const sockaddr* address);

}  // namespace qm::web_fetch
