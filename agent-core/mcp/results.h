#pragma once
// Server output as text for the model and the interface: tool results, resource contents and
// prompts. Everything here is bounded before it is kept: structured content, text resources
// and prompt texts are cut at a character boundary, blobs are saved to a file (never placed in
// the text) up to a size limit, and images go through the image decoder's own limits.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/mcp/client.h"

namespace qm::mcp {

inline constexpr std::size_t kStructuredContentLimit = 32000;
inline constexpr std::size_t kTextResourceLimit = 64000;
inline constexpr std::size_t kPromptTextLimit = 64000;
inline constexpr std::size_t kBlobSizeLimit = 20971520;
inline constexpr const char* kEmptyReadText = "[the server returned no content for this resource]";

// One content item of a tool result as one text; an image becomes a data URL of the picture
// fitted for the model, or a bracketed note when it cannot be decoded. Never fails.
std::string render_content_item(const Json& item);

struct ToolResultText {
  std::string text;
  bool is_error = false;
};
// The whole "tools/call" result: its items one per line, then the structured content unless a
// text item already carries it.
ToolResultText format_tool_result(const Json& result);

// Where resource blobs are saved; `scheme` makes references "{scheme}://{file name}".
struct ResourceBlobStore {
  std::filesystem::path folder;
  std::optional<std::string> scheme;
};

std::string format_reference_uri(std::string_view scheme, std::string_view path);
// The contents of a "resources/read" result (the "contents" array) as text.
std::string render_resource_contents(const Json& contents, const std::optional<ResourceBlobStore>& store);
// The line that stands for one blob, saved into the store when there is one.
std::string save_resource_blob(const std::string& uri, const std::optional<std::string>& mime_type,
                               std::string_view blob, const std::optional<ResourceBlobStore>& store);

// A "prompts/get" result as one text.
std::string format_prompt_messages(const Json& result);
bool server_supports_prompts(const McpClient& client);

}  // namespace qm::mcp
