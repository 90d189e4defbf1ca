#pragma once
// The one rule for an address that goes into a text someone may read (an error, a tool
// result, an event, a log line): its user-info ("user:password@") becomes kMaskedUrlPart,
// and so does the value of every query parameter whose name looks like a secret ("api-key",
// "access_token", "X-Amz-Signature", "sig", ...). What is left still names the scheme, the
// host, the port, the path and the other parameters, so the text still says what failed.
//
// Only the copy that is shown is masked: the request itself goes out with the address as
// given.
//
//   redact_url("http://u:pw@h:1/v1?api-key=K&x=1")  == "http://***@h:1/v1?api-key=***&x=1"
//   redact_urls_in("Unsupported proxy scheme for 'foo://u:pw@h:1'")
//                                                  == "Unsupported proxy scheme for 'foo://***@h:1'"

#include <string>
#include <string_view>

#include "platform/secrets/registry.h"

namespace qm::net {

inline constexpr std::string_view kMaskedUrlPart = "***";

// One address (an http URL, a proxy string, with or without a scheme), masked.
std::string redact_url(std::string_view url);

// A free text (libcurl's message, a server's answer) with every "scheme://..." in it masked
// as redact_url() masks one (any scheme, in any case), and every bare "user:password@host".
std::string redact_urls_in(std::string_view text);

// The rule for an error text or a log line: every secret the process knows masked by its value
// (platform/secrets/registry.h), then every address in it masked by its shape, for the secrets it
// does not know.
std::string redact_text(std::string_view text);

// The credentials an address carries (a password in its user-info with the Basic credentials
// libcurl makes of it, or the whole user-info when it has no password, and the values of
// secret-named query parameters) join the process's known secrets. Called wherever an address
// is sent, so that its secrets are masked by value in whatever shape they come back (a server
// quoting the request). The other parts of an address are no secret.
void remember_url_secrets(std::string_view url, log::SecretSource source = log::SecretSource::Learned) noexcept;

// The value of a request header whose name is a credential's (log::is_credential_name) joins
// the known secrets; of an "Authorization" value, the token after its scheme word
// ("Bearer sk-..."). Any other header ("Accept", "Content-Type") is no secret.
void remember_header_secret(std::string_view name, std::string_view value,
                            log::SecretSource source = log::SecretSource::Learned) noexcept;

// The proxies libcurl takes from the environment (http_proxy, https_proxy, all_proxy, in
// either case): their credentials join the known secrets.
void remember_proxy_secrets() noexcept;

}  // namespace qm::net
