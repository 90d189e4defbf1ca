#include "src/chat/turn/chunks.h"

#include <nlohmann/json.hpp>

#include "platform/crypto/hash.h"
#include "src/services/logger.h"
#include "src/llm/agent_builder.h"
#include "src/llm/unicode_text.h"

namespace qm::chat {
namespace {

constexpr std::string_view kChunksLogTarget = "quillmere_desktop_lib::chat::turn";
using nlohmann::json;

// Tools this program registers itself; a call to one of them is never an MCP call.
bool is_builtin_tool(std::string_view name) { return llm::is_registered_tool(name); }

std::string mcp_name(std::string_view server, std::string_view tool) {
  return "mcp__" + sanitize_server_name(server) + "__" + std::string(tool);
}

}  // namespace

bool is_blank(std::string_view text) { return llm::trim_unicode_space(text).empty(); }

void TurnAccumulators::close_text_segment() {
  // A blank segment stays open: its text joins the next one.
  if (is_blank(text_segment())) return;
  text_blocks.push_back({take_display_order(), text_segment_begin, reply_text.size()});
  text_segment_begin = reply_text.size();
}

void TurnAccumulators::close_reasoning_segment() {
  if (is_blank(reasoning_segment)) return;
  if (reasoning_segment_order >= 0) reasoning_blocks.push_back({reasoning_segment_order, reasoning_segment});
  reasoning_segment.clear();
}

std::string TurnAccumulators::reasoning_text() const {
  std::string out;
  for (const auto& block : reasoning_blocks) out += block.text;
  if (!is_blank(reasoning_segment)) out += reasoning_segment;
  return out;
}

std::string sanitize_server_name(std::string_view server_name) {
  std::string out;
  out.reserve(server_name.size());
  for (unsigned char c : server_name) {
    out.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '-');
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

ToolCallView describe_tool_call(std::string_view tool_name, const providers::Json& arguments,
                                const McpToolServers& servers) {
  static const providers::Json kNoArguments = providers::Json::object();
  std::string input;
  const providers::Json* args = &arguments;
  try {
    input = arguments.dump();
  } catch (const providers::Json::exception&) {
    input = "{}";
    args = &kNoArguments;
  }
  if (tool_name == "mcp_tool_use") {
    std::string server = "unknown";
    std::string tool = "mcp_tool_use";
    std::string inner = "{}";
    if (args->is_object()) {
      if (auto it = args->find("server"); it != args->end() && it->is_string()) server = it->get<std::string>();
      if (auto it = args->find("tool"); it != args->end() && it->is_string()) tool = it->get<std::string>();
      if (auto it = args->find("arguments"); it != args->end()) inner = it->dump();
    }
    return {server + "/" + tool, mcp_name(server, tool), std::move(inner), server};
  }
  ToolCallView view{std::string(tool_name), std::string(tool_name), std::move(input), std::nullopt};
  if (!is_builtin_tool(tool_name)) {
    if (auto it = servers.find(tool_name); it != servers.end()) {
      view.display_name = mcp_name(it->second, tool_name);
      view.mcp_server = it->second;
    }
  }
  return view;
}

std::string display_name_of(const ToolCallRecord& record, const McpToolServers& servers) {
  if (!record.mcp_server) return record.label;
  const auto slash = record.label.find('/');
  if (slash != std::string::npos) return mcp_name(record.label.substr(0, slash), record.label.substr(slash + 1));
  if (auto it = servers.find(record.label); it != servers.end()) return mcp_name(it->second, record.label);
  return mcp_name(*record.mcp_server, record.label);
}

ChunkHandler::ChunkHandler(EventSink events, std::string conversation_id, rt::CancellationToken cancel,
                           TurnAccumulators& acc, const McpToolServers& servers)
    : events_(std::move(events)),
      conversation_id_(std::move(conversation_id)),
      cancel_(std::move(cancel)),
      acc_(acc),
      servers_(servers) {}

void ChunkHandler::emit(std::string_view event, std::string payload_json) const {
  if (!events_) return;
  try {
    events_(event, std::move(payload_json));
  } catch (...) {
    // A listener that fails does not stop the turn.
  }
}

bool ChunkHandler::operator()(std::string text, llm::ChunkKind kind) {
  if (cancel_.is_cancelled()) {
    qm::log::info(kChunksLogTarget, "🛑 [agent_streaming] Generation cancelled, stopping stream");
    return false;
  }
  auto& a = acc_;
  const json conv = conversation_id_;
  std::visit(
      [&](auto& chunk) {
        using T = std::decay_t<decltype(chunk)>;
        if constexpr (std::is_same_v<T, llm::AnswerText>) {
          a.append_text(text);
          emit("chat-stream", json{{"conversation_id", conv}, {"content", text}}.dump());
        } else if constexpr (std::is_same_v<T, llm::ReasoningText>) {
          const bool was_open = std::exchange(a.in_reasoning, true);
          if (!was_open) {
            a.close_text_segment();
            a.reasoning_segment_order = a.take_display_order();
            emit("reasoning-started", json{{"conversation_id", conv}}.dump());
          }
          a.reasoning_segment += text;
          emit("chat-stream-reasoning", json{{"conversation_id", conv}, {"content", text}}.dump());
        } else if constexpr (std::is_same_v<T, llm::ToolCallStarted>) {
          a.close_reasoning_segment();
          a.in_reasoning = false;
          a.close_text_segment();
          const std::int32_t order = a.take_display_order();
          auto view = describe_tool_call(chunk.name, chunk.arguments, servers_);
          a.tool_calls[chunk.id] = ToolCallRecord{view.label, view.input, std::nullopt, order, chunk.call_id,
                                                  view.mcp_server};
          emit("tool-call-started", json{{"conversation_id", conv},
                                         {"tool_call_id", chunk.id},
                                         {"tool_name", view.display_name},
                                         {"tool_input", view.input}}
                                        .dump());
        } else if constexpr (std::is_same_v<T, llm::ToolCallCompleted>) {
          auto it = a.tool_calls.find(chunk.id);
          if (it == a.tool_calls.end()) return;
          it->second.output = chunk.output_text;
          emit("tool-call-completed", json{{"conversation_id", conv},
                                           {"tool_call_id", chunk.id},
                                           {"tool_name", display_name_of(it->second, servers_)},
                                           {"tool_input", it->second.input},
                                           {"tool_output", chunk.output_text}}
                                          .dump());
        } else if constexpr (std::is_same_v<T, llm::ImageReady>) {
          // The same picture delivered twice is shown once; two different pictures are both
          // kept, however close their sizes.
          std::string digest = crypto::sha256_hex(std::string_view(chunk.url));
          for (const auto& seen : a.generated_image_digests) {
            if (seen == digest) {
              qm::log::info(kChunksLogTarget, "🖼️ [streaming] Skipping duplicate image ({} bytes, same as an earlier one)",
                            chunk.url.size());
              return;
            }
          }
          a.generated_image_digests.push_back(std::move(digest));
          a.generated_images.push_back(chunk.url);
          emit("chat-stream-image", json{{"conversation_id", conv}, {"image_url", chunk.url}}.dump());
        }
      },
      kind);
  return true;
}

}  // namespace qm::chat
