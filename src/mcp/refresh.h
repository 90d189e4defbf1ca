#pragma once
// What the application does when a server's tool list changed: rewrite that server's
// definition files and tell the interface ("mcp-tools-changed" {server_id, server_name,
// tool_count}), whether or not the files could be written.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/mcp/manager.h"

namespace qm::db {
class Pool;
}

namespace qm::mcp {

using EventSender = std::function<void(std::string_view event, std::string payload_json)>;

void rewrite_tool_definitions(const std::filesystem::path& tools_dir, const EventSender& emit, ToolListUpdate update);

// The listener the application installs: the tools folder is resolved at each call.
std::shared_ptr<ToolListListener> make_definitions_listener(
    std::function<std::filesystem::path()> tools_dir, EventSender emit);

// The manager's reader of tools rows, over the synced database's pool.
std::shared_ptr<McpToolRowStore> make_tool_row_store(std::shared_ptr<db::Pool> synced);

}  // namespace qm::mcp
