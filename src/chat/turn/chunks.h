#pragma once
// What a turn keeps of its streamed reply while it arrives, and the chunk handler that fills it
// and emits the chunk's UI event. One handler call at a time touches the accumulators: the
// stream driver calls the handler, and reads the reply text between two calls, on the turn's
// own thread, and the save reads them only after the stream has returned.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/cancel.h"
#include "src/chat/turn/turn_request.h"
#include "src/llm/agent_streaming.h"

namespace qm::chat {

// MCP tool key (the bare tool name, or server "/" tool) -> server name. Empty without MCP.
using McpToolServers = std::map<std::string, std::string, std::less<>>;

struct ToolCallRecord {
  std::string label;  // server "/" tool for an MCP call, else the tool's name
  std::string input;  // what the user is shown as the call's input
  std::optional<std::string> output;
  std::int32_t display_order = 0;
  std::optional<std::string> call_id;
  // The MCP server the call went to; absent for every built-in tool, whose name is never
  // shown as an MCP tool even when it contains "/" or an MCP server offers a tool of that name.
  std::optional<std::string> mcp_server;
};

struct OrderedText {
  std::int32_t display_order = 0;
  std::string text;
};

// A closed text segment of the reply: a range of the reply text.
struct TextBlock {
  std::int32_t display_order = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The reply's answer text is held here once, as it arrived; the stream driver reads it from
// here (it keeps no copy), and the display-ordered text segments are ranges of it, since a
// reply can be as long as memory allows. The reasoning as a whole is the stream driver's; it
// is held once more only in the display-ordered segments below.
struct TurnAccumulators {
  std::vector<std::string> generated_images;  // data URLs, in arrival order
  std::vector<std::string> generated_image_digests;  // SHA-256 of each recorded URL
  bool in_reasoning = false;
  std::int32_t next_display_order = 0;
  std::string reply_text;              // every answer piece the turn accepted, in order
  std::size_t text_segment_begin = 0;  // where the open text segment starts in reply_text
  std::vector<TextBlock> text_blocks;
  std::vector<OrderedText> reasoning_blocks;
  std::string reasoning_segment;
  std::int32_t reasoning_segment_order = -1;
  std::map<std::string, ToolCallRecord> tool_calls;  // by the call id the stream gave

  std::int32_t take_display_order() { return next_display_order++; }
  void append_text(std::string_view text) { reply_text += text; }
  // The text that arrived since the last segment closed.
  std::string_view text_segment() const { return std::string_view(reply_text).substr(text_segment_begin); }
  std::string_view text_of(const TextBlock& block) const {
    return std::string_view(reply_text).substr(block.begin, block.end - block.begin);
  }
  // Moves a non-blank open text segment into the blocks under the next display order.
  void close_text_segment();
  // Moves a non-blank open reasoning segment into the blocks under its reserved order.
  void close_reasoning_segment();
  // The reasoning that arrived so far, closed blocks then the open segment (blank segments
  // left out).
  std::string reasoning_text() const;
};

// Empty after removing Unicode white space at both ends.
bool is_blank(std::string_view text);

// ASCII letters and digits kept, every other character "-", then "-" trimmed at both ends.
std::string sanitize_server_name(std::string_view server_name);

struct ToolCallView {
  std::string label;
  std::string display_name;
  std::string input;
  std::optional<std::string> mcp_server;
};

// The label, shown name and shown input (compact JSON, members in the model's order) of a call
// of `tool_name` with `arguments`. Arguments that cannot be written as JSON text (a string
// that is no UTF-8) are shown, and read, as an empty object.
ToolCallView describe_tool_call(std::string_view tool_name, const providers::Json& arguments,
                                const McpToolServers& servers);

// The shown name of a recorded call.
std::string display_name_of(const ToolCallRecord& record, const McpToolServers& servers);

// Handles one streamed chunk: records it, emits its UI event, and answers whether the stream
// goes on (false once the turn is cancelled; such a chunk changes and emits nothing).
class ChunkHandler {
 public:
  ChunkHandler(EventSink events, std::string conversation_id, rt::CancellationToken cancel,
               TurnAccumulators& acc, const McpToolServers& servers);
  bool operator()(std::string text, llm::ChunkKind kind);

 private:
  void emit(std::string_view event, std::string payload_json) const;
  EventSink events_;
  std::string conversation_id_;
  rt::CancellationToken cancel_;
  TurnAccumulators& acc_;
  const McpToolServers& servers_;
};

}  // namespace qm::chat
