#pragma once
// The error of the agent layer: a fixed message per kind, some with one inserted text.

#include <exception>
#include <string>
#include <string_view>

namespace qm::providers {

class AgentError : public std::exception {
 public:
  enum class Kind { MissingApiKey, MissingUserMessage, InvalidProvider, Provider, Cancelled, ConsumerClosed };

  // `provider` must be a constant text; it is borrowed, never copied or freed.
  static AgentError missing_api_key(std::string_view provider) { return AgentError(Kind::MissingApiKey, provider, {}); }
  static AgentError missing_user_message() { return AgentError(Kind::MissingUserMessage, {}, {}); }
  static AgentError invalid_provider(std::string detail) { return AgentError(Kind::InvalidProvider, {}, std::move(detail)); }
  static AgentError provider(std::string detail) { return AgentError(Kind::Provider, {}, std::move(detail)); }
  static AgentError cancelled() { return AgentError(Kind::Cancelled, {}, {}); }
  static AgentError consumer_closed() { return AgentError(Kind::ConsumerClosed, {}, {}); }

  Kind kind() const { return kind_; }
  // The inserted text, empty for the kinds without one.
  std::string_view payload() const { return kind_ == Kind::MissingApiKey ? borrowed_ : std::string_view(owned_); }
  const std::string& display() const { return display_; }
  // The variant name, with the payload quoted in parentheses where there is one.
  std::string debug() const;
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  AgentError(Kind kind, std::string_view borrowed, std::string owned);
  Kind kind_;
  std::string_view borrowed_;
  std::string owned_;
  std::string display_;
};

}  // namespace qm::providers
