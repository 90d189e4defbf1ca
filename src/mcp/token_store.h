#pragma once
// Where a server's credential lives: the encrypted `auth_token` of its tools row and the
// OAuth state in its configuration. Every write of a credential changes both in one
// transaction, so a new token never sits beside old metadata and two writers never lose each
// other's change.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/db/catalog/records.h"
#include "src/mcp/config.h"

namespace qm::db {
class Connection;
class Pool;
}  // namespace qm::db

namespace qm::mcp {

class McpToolRowStore;

// How a write changes `auth_token`.
struct TokenUpdate {
  enum class Kind { Keep, Set, Clear };
  Kind kind = Kind::Keep;
  std::string encrypted;  // for Set: the text, already encrypted
  static TokenUpdate keep() { return {}; }
  static TokenUpdate set(std::string encrypted) { return {Kind::Set, std::move(encrypted)}; }
  static TokenUpdate clear() { return {Kind::Clear, {}}; }
};

// What a credential write does to the stored configuration: edits it and answers true, or
// answers false to leave the stored text as it is. `readable` tells whether the stored text
// was read (otherwise `config` is the default configuration).
using ConfigChange = std::function<bool(McpConfig& config, bool readable)>;

// In one transaction: the token change, then the configuration change, then the row read
// back. "Tool not found: {id}" when the id names no live row (nothing is written then).
catalog::ToolRecord write_credentials(db::Connection& conn, const std::string& id, const TokenUpdate& token,
                                      const ConfigChange& change);

// The manager's reader and writer of tools rows, over the synced database's pool.
std::shared_ptr<McpToolRowStore> make_tool_row_store(std::shared_ptr<db::Pool> synced);

}  // namespace qm::mcp
