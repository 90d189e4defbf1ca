#pragma once
// Secrets out of texts that are kept on disk: the decision log stores whole commands, tool
// inputs and the reviewer's rationale, which may carry a token the agent was handed. Known token
// shapes, bearer credentials and the values of secret-named assignments and options become
// "[REDACTED]"; everything else, JSON structure included, stays as it was.

#include <string>
#include <string_view>

namespace qm::review {

inline constexpr std::string_view kRedacted = "[REDACTED]";

std::string redact_secrets(std::string_view text);

}  // namespace qm::review
