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
#include "src/mcp/token_store.h"

namespace qm::db {
class Pool;
}

namespace qm::mcp {

using EventSender = std::function<void(std::string_view event, std::string payload_json)>;

void rewrite_tool_definitions(const std::filesystem::path& tools_dir, const EventSender& emit, ToolListUpdate update);

// The listener the application installs: the tools folder is resolved at each call.
std::shared_ptr<ToolListListener> make_definitions_listener(
    std::function<std::filesystem::path()> tools_dir, EventSender emit);

}  // namespace qm::mcp
