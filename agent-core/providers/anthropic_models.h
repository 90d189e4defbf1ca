#pragma once
// Model-dependent settings of Anthropic-style requests, read from the model id: the default
// output-token limit and the "thinking" request parameter.

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent-core/providers/types.h"

namespace qm::providers {

enum class ClaudeFamily { Opus, Sonnet, Haiku, Fable, Mythos };

struct ClaudeModelInfo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  ClaudeFamily family = ClaudeFamily::Sonnet;
  bool operator==(const ClaudeModelInfo&) const = default;
};

std::optional<ClaudeModelInfo> parse_claude_model(std::string_view model_id);
std::optional<Json> anthropic_thinking_config(std::string_view model_id, std::optional<double> temperature);
std::uint64_t default_anthropic_max_tokens(std::string_view model_id);
std::optional<Json> apply_anthropic_thinking(std::string_view model_id, std::optional<double> temperature,
                                             std::optional<Json> additional_params);

}  // namespace qm::providers
