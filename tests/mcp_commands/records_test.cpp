// MCP server records through the real program: the reply form, secrets that never leave the
// back end in clear, refusals that write nothing, the tombstone of a delete, and updates that
// keep what they must.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

const std::string kEnvSecret = "sk-envsecret-0123456789abcdef";
const std::string kHeaderSecret = "hdr-secret-value-9876543210";

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

std::string all_logs(Bridge& b) {
  std::string text = b.log_output();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(b.logs(), ec)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    text += ss.str();
  }
  return text;
}

class McpRecords : public ::testing::Test {
 protected:
  Bridge b{{{"SPDLOG_LEVEL", "debug"}}};

  json stdio_server(const std::string& name = "Files") {
    return b.ok("create_mcp_server",
                {{"name", name},
                 {"endpoint", "http://ignored.example"},
                 {"description", "local files"},
                 {"config",
                  {{"transport", "stdio"},
                   {"command", "npx -y files-server --api-key abc123def456ghi"},
                   {"env", {{"API_KEY", kEnvSecret}, {"MODE", "fast-mode-value-1234"}}},
                   {"tool_call_timeout_secs", 0}}}});
  }
  std::string stored_config(const std::string& id) {
    return b.db().query_scalar<std::string>("SELECT config FROM tools WHERE id = ?", id);
  }
  int rows() { return b.db().query_scalar<int>("SELECT COUNT(*) FROM tools"); }
};

TEST_F(McpRecords, CreateAnswersTheToolFormWithSecretsMasked) {
  json t = stdio_server();
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"id", "name", "type", "endpoint", "config", "description",
                                                  "is_enabled", "created_at", "updated_at"}));
  EXPECT_EQ(t["type"], "mcp");
  EXPECT_TRUE(t["endpoint"].is_null());  // the STDIO path stores no endpoint
  EXPECT_EQ(t["is_enabled"], true);
  EXPECT_EQ(t["created_at"], t["updated_at"]);
  EXPECT_EQ(t["id"].get<std::string>()[14], '7');
  auto config = json::parse(t["config"].get<std::string>());
  EXPECT_EQ(keys_of(config), (std::vector<std::string>{"transport", "command", "env", "tool_call_timeout_secs"}));
  EXPECT_EQ(config["env"]["API_KEY"], "sk-...cdef");
  EXPECT_EQ(config["tool_call_timeout_secs"], 0);

  const std::string id = t["id"];
  // Every reply that carries the row masks it the same way.
  EXPECT_EQ(b.ok("get_mcp_server", {{"id", id}})["config"], t["config"]);
  bool listed = false;
  for (const auto& row : b.ok("list_mcp_servers"))
    if (row["id"] == id) listed = (row["config"] == t["config"]);
  EXPECT_TRUE(listed);
  // Neither the database nor any log line holds a value in clear.
  EXPECT_EQ(stored_config(id).find(kEnvSecret), std::string::npos);
  EXPECT_EQ(stored_config(id).find("fast-mode-value-1234"), std::string::npos);
  EXPECT_TRUE(b.wait_for_log("Creating STDIO MCP server: Files"));
  std::string logs = all_logs(b);
  EXPECT_EQ(logs.find(kEnvSecret), std::string::npos);
  EXPECT_EQ(logs.find("fast-mode-value-1234"), std::string::npos);
  EXPECT_EQ(logs.find("abc123def456ghi"), std::string::npos) << "the command line is redacted";
  EXPECT_NE(logs.find("env_vars: [\"API_KEY\", \"MODE\"]"), std::string::npos);
}

TEST_F(McpRecords, RefusalsWriteNothing) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"name", "s"}, {"config", {{"transport", "stdio"}}}}, "STDIO transport requires a command"},
      {{{"name", "s"}}, "HTTP transport requires an endpoint URL"},
      {{{"name", "s"}, {"config", {{"transport", "STDIO"}, {"command", "x"}}}}, "HTTP transport requires an endpoint URL"},
      {{{"name", "s"}, {"endpoint", "http://x"}, {"config", {{"transport", "http"}, {"tool_call_timeout_secs", -1}}}},
       "invalid args `config` for command `create_mcp_server`"},
      {{{"name", "s"}, {"endpoint", "http://x"}, {"config", {{"command", "x"}}}}, "missing field `transport`"},
  };
  const int before = rows();
  for (const auto& c : cases) {
    std::string err = b.error("create_mcp_server", c.args);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.args.dump() << " -> " << err;
  }
  EXPECT_EQ(rows(), before);
}

TEST_F(McpRecords, DeleteLeavesATombstoneAndGetNoLongerFindsIt) {
  const std::string id = stdio_server()["id"];
  EXPECT_TRUE(b.ok("delete_mcp_server", {{"id", id}}).is_null());
  EXPECT_EQ(b.error("get_mcp_server", {{"id", id}}), "Tool not found: " + id);
  auto r = b.db().query_one(
      "SELECT type, endpoint, config, description, is_enabled, auth_token, deleted_at, name FROM tools WHERE id = ?", id);
  EXPECT_EQ(r.get<std::string>(0), "");
  for (int col : {1, 2, 3, 4, 5}) EXPECT_TRUE(r.is_null(col)) << col;
  EXPECT_FALSE(r.is_null(6));
  EXPECT_EQ(r.get<std::string>(7), "Files");
  EXPECT_TRUE(b.ok("delete_mcp_server", {{"id", id}}).is_null());  // a second delete succeeds
  for (const auto& row : b.ok("list_mcp_servers")) EXPECT_NE(row["id"], id);
}

TEST_F(McpRecords, UpdateKeepsMaskedSecretsAndReplacesNewOnes) {
  json t = stdio_server();
  const std::string id = t["id"];
  auto before = json::parse(stored_config(id));
  json shown_env = json::parse(t["config"].get<std::string>())["env"];
  json updated = b.ok("update_mcp_server", {{"id", id},
                                            {"name", "Files 2"},
                                            {"config",
                                             {{"transport", "stdio"},
                                              {"command", "npx -y files-server"},
                                              {"env", {{"API_KEY", shown_env["API_KEY"]}, {"MODE", "another-value-5555"}}}}}});
  auto after = json::parse(stored_config(id));
  EXPECT_EQ(after["env"]["API_KEY"], before["env"]["API_KEY"]);  // the mask sent back kept the secret
  EXPECT_NE(after["env"]["MODE"], before["env"]["MODE"]);
  EXPECT_EQ(stored_config(id).find("another-value-5555"), std::string::npos);
  EXPECT_EQ(updated["name"], "Files 2");
  EXPECT_TRUE(updated["description"].is_null());  // an absent description clears it
  EXPECT_EQ(updated["created_at"], t["created_at"]);
}

// A value stored in the clear (before values were sealed) is shown masked like any other;
// its mask sent back keeps it, now sealed, for environment values and headers alike.
TEST_F(McpRecords, AMaskSentBackKeepsAValueStoredInTheClear) {
  struct Case {
    const char* map;
    json config;
    std::optional<std::string> endpoint;
  };
  const std::string secret = "clear-secret-value-0123456789";
  const std::vector<Case> cases = {
      {"env", {{"transport", "stdio"}, {"command", "server"}}, std::nullopt},
      {"headers", {{"transport", "http"}}, "http://127.0.0.1:9/mcp"},
  };
  for (const auto& c : cases) {
    json create = {{"name", c.map}, {"config", c.config}};
    if (c.endpoint) create["endpoint"] = *c.endpoint;
    const std::string id = b.ok("create_mcp_server", create)["id"];
    json clear = c.config;
    clear[c.map] = {{"SECRET", secret}};
    b.db().execute("UPDATE tools SET config = ? WHERE id = ?", clear.dump(), id);
    const std::string mask =
        json::parse(b.ok("get_mcp_server", {{"id", id}})["config"].get<std::string>())[c.map]["SECRET"];
    ASSERT_EQ(mask, "cle...6789") << c.map;
    json edit = {{"id", id}, {"name", c.map}, {"config", clear}};
    edit["config"][c.map]["SECRET"] = mask;
    if (c.endpoint) edit["endpoint"] = *c.endpoint;
    json updated = b.ok("update_mcp_server", edit);
    EXPECT_EQ(json::parse(updated["config"].get<std::string>())[c.map]["SECRET"], mask)
        << c.map << ": the mask itself was stored as the value";
    EXPECT_EQ(stored_config(id).find(secret), std::string::npos) << c.map << ": the kept value is sealed";
  }
}

TEST_F(McpRecords, HttpServersKeepTheirAuthTypeAndHeadersAreMasked) {
  json t = b.ok("create_mcp_server", {{"name", "Remote"},
                                      {"endpoint", "http://127.0.0.1:9/mcp"},
                                      {"config",
                                       {{"transport", "http"},
                                        {"auth_type", "bearer"},
                                        {"command", "dropped"},
                                        {"env", {{"DROPPED", "x"}}},
                                        {"headers", {{"X-Api-Key", kHeaderSecret}}}}}});
  auto config = json::parse(t["config"].get<std::string>());
  EXPECT_EQ(config["auth_type"], "bearer");
  EXPECT_FALSE(config.contains("command"));
  EXPECT_FALSE(config.contains("env"));
  EXPECT_EQ(config["headers"]["X-Api-Key"], "hdr...3210");
  EXPECT_EQ(t["endpoint"], "http://127.0.0.1:9/mcp");
  EXPECT_EQ(stored_config(t["id"]).find(kHeaderSecret), std::string::npos);

  // An edit with another auth type keeps the stored one: sign-in state is not the form's.
  json u = b.ok("update_mcp_server", {{"id", t["id"]},
                                      {"name", "Remote"},
                                      {"endpoint", "http://127.0.0.1:9/mcp"},
                                      {"isEnabled", false},
                                      {"config", {{"transport", "http"}, {"auth_type", "none"}}}});
  EXPECT_EQ(json::parse(u["config"].get<std::string>())["auth_type"], "bearer");
  EXPECT_EQ(u["is_enabled"], false);
}

TEST_F(McpRecords, UpdateOfABuiltInToolRowIsRefusedAndChangesNothing) {
  auto r = b.db().query_one("SELECT id, type, updated_at FROM tools WHERE type = 'builtin' LIMIT 1");
  const std::string id = r.get<std::string>(0);
  std::string err = b.error("update_mcp_server", {{"id", id}, {"name", "hijack"}, {"endpoint", "http://x"}});
  EXPECT_EQ(err, "Not an MCP server: " + id);
  auto after = b.db().query_one("SELECT type, updated_at, name FROM tools WHERE id = ?", id);
  EXPECT_EQ(after.get<std::string>(0), "builtin");
  EXPECT_EQ(after.get<std::string>(1), r.get<std::string>(2));
  EXPECT_NE(after.get<std::string>(2), "hijack");
  EXPECT_EQ(b.error("update_mcp_server", {{"id", "no-such"}, {"name", "n"}, {"endpoint", "http://x"}}),
            "Tool not found: no-such");
}

TEST_F(McpRecords, ToggleEnableAllAndConversationServers) {
  const std::string a = stdio_server("A")["id"];
  const std::string c = stdio_server("C")["id"];
  EXPECT_EQ(b.ok("toggle_mcp_server", {{"id", a}})["is_enabled"], false);
  EXPECT_EQ(b.ok("toggle_mcp_server", {{"id", a}})["is_enabled"], true);
  EXPECT_EQ(b.error("toggle_mcp_server", {{"id", "nope"}}), "Tool not found: nope");
  json all = b.ok("set_all_tools_enabled", {{"toolType", "mcp"}, {"enabled", false}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], c);  // newest first
  for (const auto& row : all) EXPECT_EQ(row["is_enabled"], false);
  EXPECT_EQ(b.ok("set_all_tools_enabled", {{"toolType", "MCP"}, {"enabled", true}}), json::array());

  const std::string conv_id = "conversation-1";
  b.db().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 't', 'c', 'u')", conv_id);
  b.ok("update_conversation_settings", {{"conversationId", conv_id}, {"req", {{"enabled_mcp_server_ids", {a, c, a, "gone"}}}}});
  json servers = b.ok("get_conversation_mcp_servers", {{"conversationId", conv_id}});
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]["id"], c);
  EXPECT_EQ(json::parse(servers[1]["config"].get<std::string>())["env"]["API_KEY"], "sk-...cdef");
  EXPECT_TRUE(b.ok("disconnect_mcp_server", {{"id", a}}).is_null());
}

}  // namespace
}  // namespace qm::library_test
