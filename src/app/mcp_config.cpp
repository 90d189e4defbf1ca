#include "src/app/mcp_config.h"

#include "platform/json/strict.h"
#include "src/core/logger.h"

namespace qm::app {
namespace {

struct McpConfigFields {
  static constexpr std::string_view json_name = "McpConfig";
  std::optional<bool> trust_annotations;
  static McpConfigFields read_json(json::Record& r) {
    McpConfigFields f;
    f.trust_annotations = r.opt<bool>("trust_annotations");
    return f;
  }
};

}  // namespace

std::optional<McpConfig> parse_mcp_config(const qm::catalog::ToolRecord& tool) {
  if (!tool.config) return std::nullopt;
  try {
    json::Document doc = json::parse_document(*tool.config);
    auto fields = json::read<McpConfigFields>(json::Value(doc));
    if (!doc.root().is_object())
      throw json::Error("invalid type: " + json::describe(doc.root()) + ", expected struct McpConfig");
    return McpConfig{fields.trust_annotations, std::move(doc).take()};
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, "Failed to parse MCP config for tool '{}' (id={}): {}", tool.name,
               tool.id, e.what());
    return std::nullopt;
  }
}

}  // namespace qm::app
