/*
 * Builds the texts of an AgentError: the message for people once, in the constructor, and the
 * debug form on each call to debug(). Both switch over the kind, so a new kind needs a case in
 * each.
 */
#include "agent-core/providers/agent_error.h"

#include "platform/text/debug_quote.h"

namespace qm::providers {

AgentError::AgentError(Kind kind, std::string_view borrowed, std::string owned)
    : kind_(kind), borrowed_(borrowed), owned_(std::move(owned)) {
  // Composed here and stored because what() is noexcept and returns a pointer into display_;
  // building the text there could throw or leave the pointer dangling.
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
  // Quoted and escaped, so a provider's multi-line body stays on one line.
  auto quoted = [](std::string_view s) { return text::debug_quote(s, text::NulEscape::Unicode); };
  switch (kind_) {
    case Kind::MissingApiKey: return "MissingApiKey(" + quoted(borrowed_) + ")";
    case Kind::MissingUserMessage: return "MissingUserMessage";
    case Kind::InvalidProvider: return "InvalidProvider(" + quoted(owned_) + ")";
    case Kind::Provider: return "Provider(" + quoted(owned_) + ")";
    case Kind::Cancelled: return "Cancelled";
    case Kind::ConsumerClosed: return "ConsumerClosed";
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

}  // namespace qm::providers
