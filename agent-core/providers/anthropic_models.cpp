/*
 * Reads the family and version out of a Claude model id and derives request settings from them.
 * The thinking config and the default token limit both go through parse_claude_model and compare
 * versions with version_key. An id that does not parse gets no thinking config and a limit of
 * 8192. apply_anthropic_thinking then places the config among the caller's extra parameters.
 */
#include "agent-core/providers/anthropic_models.h"

#include <string>
#include <vector>

#include "platform/text/ascii.h"

namespace qm::providers {
namespace {

// Takes one or two digits after an optional "+", so an eight-digit date stamp in a model id is not
// read as a version part. A lone "+" gives nothing.
std::optional<std::uint32_t> small_number(std::string_view seg) {
  if (seg.starts_with('+')) seg.remove_prefix(1);
  if (seg.empty() || seg.size() > 2) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : seg) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Version as one comparable number: 4.5 -> 4005.
std::uint64_t version_key(std::uint32_t major, std::uint32_t minor) {
  // Major 4 with minor 5 gives 4000005. small_number stops at 99, so a parsed minor cannot spill
  // into the major.
  return static_cast<std::uint64_t>(major) * 1000000 + minor;
}

Json adaptive(bool summarized) {
  Json config = {{"type", "adaptive"}};
  if (summarized) config["display"] = "summarized";
  return config;
}

}  // namespace

// Segment order is free: "claude-3-5-sonnet" and "claude-sonnet-3-5" both give Sonnet 3.5. Text
// before "claude" and text from the first ":" or "@" on is ignored, as are unknown segments.
std::optional<ClaudeModelInfo> parse_claude_model(std::string_view model_id) {
  std::string lower = text::ascii_lower(model_id);
  auto start = lower.find("claude");
  if (start == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(start);
  rest = rest.substr(0, rest.find_first_of(":@"));

  std::optional<ClaudeFamily> family;
  std::vector<std::uint32_t> numbers;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find_first_of("-._", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view seg = rest.substr(pos, end - pos);
    // For the last segment this becomes size() + 1, which ends the loop.
    pos = end + 1;
    if (seg.empty()) continue;
    if (seg == "opus") family = ClaudeFamily::Opus;
    else if (seg == "sonnet") family = ClaudeFamily::Sonnet;
    else if (seg == "haiku") family = ClaudeFamily::Haiku;
    else if (seg == "fable") family = ClaudeFamily::Fable;
    else if (seg == "mythos") family = ClaudeFamily::Mythos;
    else if (auto n = small_number(seg)) numbers.push_back(*n);
  }
  if (!family || numbers.empty()) return std::nullopt;
  return ClaudeModelInfo{numbers[0], numbers.size() > 1 ? numbers[1] : 0, *family};
}

std::optional<Json> anthropic_thinking_config(std::string_view model_id, std::optional<double> temperature) {
  // A temperature set by the caller rules out a thinking config for every model.
  if (temperature) return std::nullopt;
  auto info = parse_claude_model(model_id);
  if (!info) return std::nullopt;
  std::uint64_t v = version_key(info->major, info->minor);
  switch (info->family) {
    case ClaudeFamily::Opus:
      if (v < version_key(4, 6)) return std::nullopt;
      if (v == version_key(4, 6)) return adaptive(false);
      return adaptive(true);
    case ClaudeFamily::Sonnet:
      if (v < version_key(4, 6)) return std::nullopt;
      if (info->major == 4) return adaptive(false);
      return adaptive(true);
    case ClaudeFamily::Haiku:
      if (info->major <= 4) return std::nullopt;
      return adaptive(true);
    case ClaudeFamily::Fable:
    case ClaudeFamily::Mythos:
      return adaptive(true);
  }
  return std::nullopt;
}

std::uint64_t default_anthropic_max_tokens(std::string_view model_id) {
  auto info = parse_claude_model(model_id);
  if (!info) return 8192;
  std::uint64_t v = version_key(info->major, info->minor);
  switch (info->family) {
    case ClaudeFamily::Opus:
      if (info->major < 4) return 8192;
      // Opus 4.1 gets 32000, Opus 4.5 gets 64000.
      if (v < version_key(4, 5)) return 32000;
      return 64000;
    case ClaudeFamily::Sonnet:
      return v < version_key(3, 7) ? 8192 : 64000;
    case ClaudeFamily::Haiku:
      return v < version_key(4, 5) ? 8192 : 64000;
    case ClaudeFamily::Fable:
    case ClaudeFamily::Mythos:
      return 64000;
  }
  return 8192;
}

std::optional<Json> apply_anthropic_thinking(std::string_view model_id, std::optional<double> temperature,
                                             std::optional<Json> additional_params) {
  // The caller's own "thinking" wins, whatever its value, even null.
  if (additional_params && additional_params->is_object() && additional_params->contains("thinking"))
    return additional_params;
  auto config = anthropic_thinking_config(model_id, temperature);
  if (!config) return additional_params;
  if (!additional_params) return Json{{"thinking", *config}};
  if (additional_params->is_object()) {
    (*additional_params)["thinking"] = *config;
    return additional_params;
  }
  // Parameters that are not a JSON object have no place for the key and go back unchanged.
  return additional_params;
}

}  // namespace qm::providers
