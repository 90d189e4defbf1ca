/*
 * Changes a tool row's encrypted token and its configuration together, and wraps that behind the
 * row-store interface over a connection pool. The free function works on a connection the caller
 * supplies and reports failure by exception; the store acquires a connection for each call and
 * turns exceptions into error texts. Its persist method goes through the same function, so both
 * routes keep the token and metadata in step.
 */
#include "src/mcp/token_store.h"

#include <stdexcept>

#include "src/db/catalog/tools.h"
#include "src/db/sqlite/db.h"
#include "src/mcp/manager.h"

namespace qm::mcp {

catalog::ToolRecord write_credentials(db::Connection& conn, const std::string& id, const TokenUpdate& token,
                                      const ConfigChange& change) {
  db::Transaction tx(conn);
  // Loaded before any write, so an unknown id throws with nothing changed. It also supplies the
  // name, type, endpoint and other columns that the later save must pass back unaltered.
  catalog::ToolRecord row = catalog::load_tool(conn, id);
  // Keep matches neither branch and leaves the stored token alone; Clear stores no value at all,
  // not an empty text.
  if (token.kind == TokenUpdate::Kind::Set) catalog::save_tool_auth_token(conn, id, token.encrypted);
  else if (token.kind == TokenUpdate::Kind::Clear) catalog::save_tool_auth_token(conn, id, std::nullopt);
  std::optional<McpConfig> stored = parse_mcp_config(row);
  McpConfig config = stored.value_or(McpConfig{});
  // An empty callback, or one that answers false, skips the save, so the stored configuration text
  // is not reserialised. The callback runs inside the open transaction.
  if (change && change(config, stored.has_value()))
    catalog::save_tool(conn, id, row.name, row.type, row.endpoint, serialize_mcp_config(config), row.description,
                       row.is_enabled);
  // Read back before the commit, so the returned row holds what this transaction wrote, with no
  // other writer's change in between.
  catalog::ToolRecord saved = catalog::load_tool(conn, id);
  tx.commit();
  return saved;
}

namespace {

// Shares ownership of the pool, which therefore outlives each call. A null pool is accepted at
// construction and answered with an error text on use.
class PoolRowStore : public McpToolRowStore {
 public:
  explicit PoolRowStore(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}
  std::expected<catalog::ToolRecord, std::string> load_tool(const std::string& id) override {
    if (!pool_) return std::unexpected(std::string("the database is not open"));
    try {
      auto conn = pool_->acquire();
      return catalog::load_tool(*conn, id);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  std::expected<catalog::ToolRecord, std::string> persist(const std::string& id, const TokenUpdate& token,
                                                          const OAuthMetadata& metadata) override {
    if (!pool_) return std::unexpected(std::string("the database is not open"));
    try {
      auto conn = pool_->acquire();
      // Replaces the OAuth metadata and leaves the other fields of the parsed configuration as
      // they were. Answering true makes the save happen even when the metadata is equal. Capturing
      // by reference is fine because the callback is called before the function returns.
      return write_credentials(*conn, id, token, [&](McpConfig& c, bool) {
        c.oauth_metadata = metadata;
        return true;
      });
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<McpToolRowStore> make_tool_row_store(std::shared_ptr<db::Pool> synced) {
  return std::make_shared<PoolRowStore>(std::move(synced));
}

}  // namespace qm::mcp
