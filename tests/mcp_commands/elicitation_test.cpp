// A server's questions to the user through the real program: the scripted fake MCP server asks
// right after its handshake, the interface sees "mcp-elicitation-requested", answers through
// resolve_mcp_elicitation, and the server receives the checked answer; a question still open
// when its connection ends is withdrawn.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/library_commands/bridge.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const json kAgeSchema = json::parse(R"({"type":"object","properties":{"age":{"type":"integer","minimum":18}},
                                       "required":["age"]})");

json question(const std::string& id, json params) {
  return {{"message", {{"jsonrpc", "2.0"}, {"id", id}, {"method", "elicitation/create"}, {"params", params}}}};
}

class McpElicitationBridge : public ::testing::Test {
 protected:
  test::TempFolder tmp{"mcp-elicit"};
  fs::path record = tmp / "record.jsonl";
  Bridge b;

  // A server that asks these questions once it is connected.
  std::string add_server(const json& questions) {
    json script = {{"record", record.string()},
                   {"on_initialized", questions},
                   {"methods", {{"tools/list", {{{"result", {{"tools", json::array()}}}}}}}}};
    auto path = tmp.write("script.json", script.dump());
    json config = {{"transport", "stdio"}, {"command", qm::test::helper_program("fake_mcp_server")}, {"args", {"stdio", path.string()}}};
    return b.ok("create_mcp_server", {{"name", "Asker"}, {"config", config}})["id"];
  }

  // The client's answer to the server's request `id`, once it came.
  std::optional<json> answer_to(const std::string& id) {
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
      json m = json::parse(line, nullptr, false);
      if (m.is_object() && !m.contains("method") && m.value("id", json()) == id) return m;
    }
    return std::nullopt;
  }
  json wait_answer(const std::string& id) {
    EXPECT_TRUE(test::wait_until([&] { return answer_to(id).has_value(); }, 30s, 20ms)) << id;
    auto a = answer_to(id);
    return a ? a->value("result", json()) : json();
  }
};

std::vector<std::string> payload_keys(const nlohmann::ordered_json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(McpElicitationBridge, AnswersReachTheServerCheckedAndOnlyOnce) {
  test::EventStream events(b.url().port, b.url().token);
  const std::string id = add_server(json::array({question("valid", {{"message", "valid"}, {"requestedSchema", kAgeSchema}}),
                                     question("invalid", {{"message", "invalid"}, {"requestedSchema", kAgeSchema}}),
                                     question("link", {{"mode", "url"}, {"message", "link"}, {"url", "https://example.test/a"}})}));
  b.ok("list_mcp_server_tools", {{"id", id}});

  std::map<std::string, nlohmann::ordered_json> asked;  // by message
  ASSERT_TRUE(test::wait_until([&] {
    for (const auto& e : events.events())
      if (e.name == "mcp-elicitation-requested") asked[e.data.value("message", "")] = e.data;
    return asked.size() == 3;
  }, 30s, 20ms));

  const auto& form = asked["valid"];
  EXPECT_EQ(payload_keys(form), (std::vector<std::string>{"message", "mode", "request_id", "schema", "server_name"}));
  EXPECT_EQ(form["mode"], "form");
  EXPECT_EQ(nlohmann::json::parse(form["schema"].dump()), nlohmann::json::parse(kAgeSchema.dump()));
  EXPECT_EQ(form["server_name"], "Asker");
  const auto& link = asked["link"];
  EXPECT_EQ(payload_keys(link), (std::vector<std::string>{"message", "mode", "request_id", "server_name", "url"}));
  EXPECT_EQ(link["url"], "https://example.test/a");

  const std::string valid_id = form["request_id"];
  EXPECT_EQ(b.error("resolve_mcp_elicitation", {{"requestId", valid_id}, {"action", "Accept"}}),
            "Unknown elicitation action: Accept");
  // The refused action left the question open: the real answer still counts, once.
  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", valid_id}, {"action", "accept"}, {"content", {{"age", 30}}}}),
            true);
  EXPECT_EQ(wait_answer("valid"), (json{{"action", "accept"}, {"content", {{"age", 30}}}}));
  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", valid_id}, {"action", "accept"}, {"content", {{"age", 40}}}}),
            false);

  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", std::string(asked["invalid"]["request_id"])},
                                             {"action", "accept"}, {"content", {{"age", 17}}}}),
            true);
  EXPECT_EQ(wait_answer("invalid"), (json{{"action", "decline"}}));

  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", std::string(link["request_id"])}, {"action", "accept"},
                                             {"content", {{"x", 1}}}}),
            true);
  EXPECT_EQ(wait_answer("link"), (json{{"action", "accept"}}));

  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", "never-issued"}, {"action", "decline"}}), false);
  // Answered questions are announced as answered, not as withdrawn: every window takes their
  // cards away.
  for (const char* message : {"valid", "invalid", "link"}) {
    const std::string request = asked[message]["request_id"];
    auto resolved = events.wait_for("mcp-elicitation-resolved", [&](const nlohmann::ordered_json& p) {
      return p.value("request_id", "") == request;
    });
    ASSERT_TRUE(resolved) << message;
    EXPECT_EQ(events.events()[*resolved].data.value("answered", false), true) << message;
  }
}

TEST_F(McpElicitationBridge, AQuestionOpenWhenItsConnectionEndsIsWithdrawn) {
  test::EventStream events(b.url().port, b.url().token);
  const std::string id = add_server(json::array({question("open", {{"message", "open"}, {"requestedSchema", kAgeSchema}})}));
  b.ok("list_mcp_server_tools", {{"id", id}});
  auto at = events.wait_for("mcp-elicitation-requested");
  ASSERT_TRUE(at);
  const std::string request_id = events.events()[*at].data["request_id"];

  b.ok("disconnect_mcp_server", {{"id", id}});
  auto resolved = events.wait_for("mcp-elicitation-resolved");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(json::parse(events.events()[*resolved].data.dump()), (json{{"request_id", request_id}}));
  EXPECT_EQ(b.ok("resolve_mcp_elicitation", {{"requestId", request_id}, {"action", "accept"}, {"content", {{"age", 30}}}}),
            false);
}

}  // namespace
}  // namespace qm::library_test
