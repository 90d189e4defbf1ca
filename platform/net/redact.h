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

namespace qm::net {

inline constexpr std::string_view kMaskedUrlPart = "***";

// One address (an http URL, a proxy string, with or without a scheme), masked.
std::string redact_url(std::string_view url);

// A free text (libcurl's message, a server's answer) with every "scheme://..." in it masked
// as redact_url() masks one.
std::string redact_urls_in(std::string_view text);

}  // namespace qm::net
