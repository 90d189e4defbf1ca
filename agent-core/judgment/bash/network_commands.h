#pragma once
// Static detection of network clients in a bash command and of the hosts they reach. Textual
// heuristics only: nothing is resolved and nothing is run.

#include <optional>
#include <string>
#include <string_view>

namespace qm::bash {

// "curl -> example.org, ssh -> box" for the network clients a command runs towards hosts that
// are not local; "(unknown destination)" when the host cannot be told. None when the command
// does not reach the network.
std::optional<std::string> network_destinations(std::string_view command);

std::optional<std::string> url_host(std::string_view text);
std::optional<std::string> remote_host(std::string_view text);
bool is_local_host(std::string_view host);

// Whether a URL points at a private, local or unparseable address (a text that does not parse,
// or has no host, counts as private).
bool is_private_url(std::string_view url);
bool is_private_host_name(std::string_view host);
bool is_private_ipv6(std::string_view address);

}  // namespace qm::bash
