#include "agent-core/providers/agent_error.h"

namespace qm::providers {

AgentError::AgentError(Kind kind, std::string_view borrowed, std::string owned)
    : kind_(kind), borrowed_(borrowed), owned_(std::move(owned)) {
  switch (kind_) {
    case Kind::MissingApiKey: display_ = "API key is required for " + std::string(borrowed_); break;
    case Kind::MissingUserMessage: display_ = "No user message was provided"; break;
    case Kind::InvalidProvider: display_ = "Invalid provider configuration: " + owned_; break;
    case Kind::Provider: display_ = "Provider request failed: " + owned_; break;
    case Kind::Cancelled: display_ = "Generation was cancelled"; break;
    case Kind::ConsumerClosed: display_ = "The event consumer was closed"; break;
  }
}

std::string AgentError::debug() const {
  // A quoted text with its quotes, backslashes and control characters escaped, so a provider's
  // multi-line body stays on one line.
  auto quoted = [](std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (u < 0x20 || u == 0x7f) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u{";
        if (u >= 0x10) out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xf]);
        out.push_back('}');
      } else {
        out.push_back(c);
      }
    }
    return out + "\"";
  };
  switch (kind_) {
    case Kind::MissingApiKey: return "MissingApiKey(" + quoted(borrowed_) + ")";
    case Kind::MissingUserMessage: return "MissingUserMessage";
    case Kind::InvalidProvider: return "InvalidProvider(" + quoted(owned_) + ")";
    case Kind::Provider: return "Provider(" + quoted(owned_) + ")";
    case Kind::Cancelled: return "Cancelled";
    case Kind::ConsumerClosed: return "ConsumerClosed";
  }
  return {};
}

}  // namespace qm::providers
