#pragma once
// Images in tool results. Several providers cannot take an image inside a tool result, so
// before a request goes to them each such image moves to the end of the user message behind
// a notice; and tool output travels as text in which each image is one data-URL line.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/providers/types.h"

namespace qm::providers {

inline constexpr std::string_view kImagePlaceholder = "[image attached below]";

struct ExtractedImage {
  std::string mime;  // lower case: image/png, image/gif, image/jpeg or image/webp
  std::string data;  // the base64 text as found
};

// Moves every image part of every tool result in the user messages to the end of its
// message, behind a notice; true when anything moved.
bool move_tool_result_images(std::vector<Message>& history);

// The parts of one tool result as one text; base64 images become data-URL lines.
std::string flatten_tool_output(const std::vector<ToolResultContent>& parts);

// The text with each image line replaced by the placeholder, and the images; none when the
// text holds no acceptable image line.
std::optional<std::pair<std::string, std::vector<ExtractedImage>>> extract_data_url_images(std::string_view text);

// One text part, then one image part per image line; none exactly when the scan finds none.
std::optional<std::vector<ToolResultContent>> split_tool_output_images(std::string_view text);

}  // namespace qm::providers
