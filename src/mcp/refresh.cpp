/*
 * Turns a changed tool list into definition files and an interface event. The listener owns the
 * folder callback and the event sender, and hands each update by move to the rewrite, which
 * normalises the tools, writes the files and then emits. A failed write ends as a log warning, so
 * control still reaches the event.
 */
#include "src/mcp/refresh.h"

#include <nlohmann/json.hpp>

#include "src/mcp/log_targets.h"
#include "src/mcp/tool_files.h"
#include "src/services/logger.h"

namespace qm::mcp {

void rewrite_tool_definitions(const std::filesystem::path& tools_dir, const EventSender& emit, ToolListUpdate update) {
  std::vector<nlohmann::json> defs;
  defs.reserve(update.tools.size());
  for (const auto& t : update.tools) {
    // A tool whose raw value is not a JSON object starts again from an empty one. The parsed name
    // is filled in only when the key is absent, because the file name is later taken from this
    // object's "name".
    nlohmann::json raw = t.raw.is_object() ? t.raw : nlohmann::json::object();
    if (!raw.contains("name")) raw["name"] = t.name;
    defs.push_back(std::move(raw));
  }
  auto written = write_tool_definitions(tools_dir, update.server_name, defs);
  if (!written)
    log::warn(kMcpTarget, "⚠️ Could not rewrite tool definitions for '{}': {}", update.server_name, written.error());
  // An empty sender is allowed and skips the event; calling an empty std::function would throw.
  if (emit) {
    // The count is that of the tools received, not of the files on disk: two tools that map to one
    // file name still count as two, and a failed write does not lower it.
    nlohmann::ordered_json payload = {{"server_id", update.server_id},
                                      {"server_name", update.server_name},
                                      {"tool_count", update.tools.size()}};
    emit("mcp-tools-changed", payload.dump());
  }
}

std::shared_ptr<ToolListListener> make_definitions_listener(std::function<std::filesystem::path()> tools_dir,
                                                            EventSender emit) {
  return std::make_shared<ToolListListener>(
      [tools_dir = std::move(tools_dir), emit = std::move(emit)](ToolListUpdate update) {
        // The folder callback runs inside the listener call, on whatever thread delivers the
        // update, so what it captures must live as long as the listener.
        rewrite_tool_definitions(tools_dir(), emit, std::move(update));
      });
}

}  // namespace qm::mcp
