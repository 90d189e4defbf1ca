/*
 * Parses a tool row's stored text into one typed member plus the whole JSON document. Syntax
 * errors, failed typed reads and a root that is not an object all meet in one catch, which masks
 * the message, logs it and returns nothing.
 */
#include "src/app/mcp_config.h"

#include "platform/json/strict.h"
#include "src/services/logger.h"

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

// The reader quotes offending string values ("invalid type: string \"...\""); a mistyped
// member can hold a token or header value, so quoted values never reach the log.
std::string without_quoted_values(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    // A backslash skips two characters, so an escaped quote does not end the span: "a\"b" becomes
    // one masked value. Without a closing quote, the rest of the text is dropped.
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    out += "\"<redacted>\"";
    i = j;
  }
  return out;
}

}  // namespace

std::optional<McpConfig> parse_mcp_config(const qm::catalog::ToolRecord& tool) {
  if (!tool.config) return std::nullopt;
  try {
    json::Document doc = json::parse_document(*tool.config);
    auto fields = json::read<McpConfigFields>(json::Value(doc));
    if (!doc.root().is_object())
      throw json::Error("invalid type: " + json::describe(doc.root()) + ", expected struct McpConfig");
    // The document is moved out last, because the typed read and the root check both use it.
    return McpConfig{fields.trust_annotations, std::move(doc).take()};
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, "Failed to parse MCP config for tool '{}' (id={}): {}", tool.name,
               tool.id, without_quoted_values(e.what()));
    return std::nullopt;
  }
}

}  // namespace qm::app
