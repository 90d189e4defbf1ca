#pragma once
// Tool store: rows of `tools` (MCP servers of type "mcp" and built-in tools of type "builtin").
// The stored credential is kept as the caller gives it (already encrypted) and never reaches
// a JSON form.

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

// The live row of the id; "Tool not found: {id}" otherwise.
ToolRecord load_tool(db::Connection& conn, const std::string& id);
std::vector<ToolRecord> load_all_tools(db::Connection& conn);  // newest first
std::vector<ToolRecord> load_tools_by_type(db::Connection& conn, const std::string& type);
std::vector<ToolRecord> load_enabled_tools_by_type(db::Connection& conn, const std::string& type);
// Live rows among the ids, newest first; unknown and deleted ids are left out.
std::vector<ToolRecord> load_tools_by_ids(db::Connection& conn, const std::vector<std::string>& ids);

ToolRecord insert_tool(db::Connection& conn, const std::string& name, const std::string& type,
                       const std::optional<std::string>& endpoint,
                       const std::optional<std::string>& config,
                       const std::optional<std::string>& description, bool is_enabled);
ToolRecord save_tool(db::Connection& conn, const std::string& id, const std::string& name,
                     const std::string& type, const std::optional<std::string>& endpoint,
                     const std::optional<std::string>& config,
                     const std::optional<std::string>& description, bool is_enabled);
// Sets (or with none clears) the credential of a live row; no live row changes nothing.
void save_tool_auth_token(db::Connection& conn, const std::string& id,
                          const std::optional<std::string>& auth_token);
void set_tools_enabled_by_type(db::Connection& conn, const std::string& type, bool is_enabled);
ToolRecord toggle_tool_enabled(db::Connection& conn, const std::string& id);
void soft_delete_tool(db::Connection& conn, const std::string& id);

}  // namespace qm::catalog
