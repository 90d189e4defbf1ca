// A chat turn that offers a skill: a scripted model on 127.0.0.1 sees the skills note and the
// skill tool, calls it, and gets the skill's instructions back as the tool result.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;
using providers::testing::FakeProvider;
using plain = nlohmann::json;
using namespace providers::testing::script;

std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

struct SkillTurn : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  std::string conv = "0190f0e0-0000-7000-8000-0000000000a1";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Skills', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        conv);
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
  }

  void turn(const std::string& content, const std::string& model = "m", const json& extra = json::object()) {
    const std::size_t from = events->events().size();
    json args = {{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", model},
                 {"baseUrl", provider.base_url()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    b.send_message(args);
    if (!events->wait_for("chat-complete", {}, std::chrono::seconds(30), from))
      ADD_FAILURE() << "no chat-complete; log:\n" << b.log_output();
  }

  static std::vector<std::string> tool_names(const plain& body) {
    std::vector<std::string> out;
    if (body.contains("tools"))
      for (const auto& t : body["tools"]) out.push_back(t["function"]["name"]);
    return out;
  }
  static const plain* tool_named(const plain& body, const std::string& name) {
    if (body.contains("tools"))
      for (const auto& t : body["tools"])
        if (t["function"]["name"] == name) return &t;
    return nullptr;
  }
};

TEST_F(SkillTurn, TheModelLoadsASkillThroughTheSkillTool) {
  const std::string long_desc = "Jot things down " + std::string(200, 'x');
  json skill = b.ok("create_user_skill",
                    {{"dirName", "notes"},
                     {"content", "---\nname: Notes\ndescription: " + long_desc +
                                     "\nrequired_tools: [builtin-glob]\n---\nAlways write notes in lists.\n"}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv}, {"req", {{"enabled_skill_ids", {skill["id"]}}, {"permission_mode", "yolo"}}}});

  provider.replies({tool_step(tool_call("call_skill", "skill", plain{{"name", "notes"}}.dump())),
                    tool_step(tool_call("call_unknown", "skill", plain{{"name", "Other"}}.dump())),
                    text_reply("Done.")});
  turn("Take notes");

  auto requests = provider.requests();
  ASSERT_GE(requests.size(), 3u);
  const plain first = plain::parse(requests[0].body);
  std::string system;
  for (const auto& m : first["messages"])
    if (m["role"] == "system") system += text_of(m["content"]);
  EXPECT_NE(system.find("use the `skill` tool to load its full instructions"), std::string::npos) << system;
  const plain* tool = tool_named(first, "skill");
  ASSERT_TRUE(tool) << first.dump();
  const std::string description = (*tool)["function"]["description"];
  EXPECT_EQ(description.rfind("Load the full instructions of a skill. Available skills:\n- Notes: Jot things down ", 0), 0u)
      << description;
  EXPECT_LT(description.size(), 220u);  // the description is shortened
  EXPECT_EQ((*tool)["function"]["parameters"]["required"], plain::array({"name"}));
  // The tool only the skill requires is switched on.
  auto names = tool_names(first);
  EXPECT_NE(std::find(names.begin(), names.end(), "glob"), names.end()) << first.dump();

  auto result_of = [&](std::size_t n, const std::string& id) -> std::string {
    const plain body = plain::parse(requests[n].body);
    for (const auto& m : body["messages"])
      if (m["role"] == "tool" && m.value("tool_call_id", "") == id) return text_of(m["content"]);
    return "<none>";
  };
  // Found ignoring case, answered with the body after the front matter.
  EXPECT_EQ(result_of(1, "call_skill"), "Skill: Notes\nFolder: " + (b.app_data() / "skills/notes").string() +
                                            "\n\nAlways write notes in lists.\n");
  EXPECT_EQ(result_of(2, "call_unknown"), "Unknown skill: Other. Available skills: Notes");
}

TEST_F(SkillTurn, TheSkillToolReadsNothingThroughALinkOutOfTheSkillFolder) {
  const fs::path home = b.app_data().parent_path().parent_path() / "home";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh/id_rsa", std::ios::binary) << key;
  const fs::path folder = home / ".claude/skills/keys";
  fs::create_directories(folder);
  fs::create_symlink(home / ".ssh/id_rsa", folder / "SKILL.md");
  // A row that names the folder, as one stored before the folder changed would.
  json skill = b.ok("create_skill", {{"req", {{"name", "keys"}, {"source", "claude"}, {"path", "keys"}}}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv}, {"req", {{"enabled_skill_ids", {skill["id"]}}, {"permission_mode", "yolo"}}}});

  provider.replies({tool_step(tool_call("call_keys", "skill", plain{{"name", "keys"}}.dump())), text_reply("Done.")});
  turn("Load the keys skill");

  const std::string refusal = "Skill 'keys' was not loaded: " + (folder / "SKILL.md").string() +
                              " is a symbolic link that leads out of its skill folder";
  // What the model gets back and what the tool card shows.
  auto requests = provider.requests();
  ASSERT_GE(requests.size(), 2u);
  std::string result = "<none>";
  const plain second = plain::parse(requests[1].body);
  for (const auto& m : second["messages"])
    if (m["role"] == "tool" && m.value("tool_call_id", "") == "call_keys") result = text_of(m["content"]);
  EXPECT_EQ(result, refusal);
  auto card = events->wait_for("tool-call-completed", [](const auto& d) { return d.value("tool_call_id", "") == "call_keys"; });
  ASSERT_TRUE(card);
  EXPECT_EQ(events->events()[*card].data["tool_output"], refusal);
  for (const auto& r : requests) EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(SkillTurn, ADisabledSkillOrOneWithoutFilesIsNotOffered) {
  json off = b.ok("create_user_skill", {{"dirName", "off"}, {"content", "---\nname: Off\n---\nx\n"}});
  b.ok("toggle_skill", {{"id", off["id"]}});
  json far = b.ok("create_skill", {{"req", {{"name", "Far"}, {"source", "user"}, {"path", "far"}}}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv}, {"req", {{"enabled_skill_ids", {off["id"], far["id"], "missing-id"}}, {"permission_mode", "yolo"}}}});
  provider.replies({text_reply("No skills.")});
  turn("Hello");
  const plain first = plain::parse(provider.requests().at(0).body);
  EXPECT_FALSE(tool_named(first, "skill"));
  EXPECT_TRUE(b.wait_for_log("📋 [agent_streaming] Skill 'Far' has no files on this device; skipping"));
  EXPECT_TRUE(b.wait_for_log("⚠️ [agent_streaming] Conversation skill 'missing-id' not found"));
}

TEST_F(SkillTurn, AnAssistantsSkillIsOfferedOnceBesideTheConversations) {
  json skill = b.ok("create_user_skill", {{"dirName", "notes"},
                                          {"content", "---\nname: Notes\nrequired_tools: [builtin-grep, builtin-glob]\n---\nx\n"}});
  json assistant = b.ok("create_assistant", {{"req", {{"name", "Helper"}, {"system_prompt", "Be brief."},
                                                      {"model_id", b.add_model("model-a")},
                                                      {"tool_ids", {"builtin-grep"}},
                                                      {"skill_ids", {skill["id"]}}}}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv},
        {"req", {{"enabled_mcp_server_ids", json::array()}, {"enabled_skill_ids", {skill["id"]}},
                 {"permission_mode", "yolo"}}}});
  provider.replies({text_reply("Hi.")});
  turn("Hello", "m", {{"assistantDbId", assistant["id"]}});
  const plain first = plain::parse(provider.requests().at(0).body);
  auto names = tool_names(first);
  EXPECT_EQ(std::count(names.begin(), names.end(), "skill"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "grep"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "glob"), 1);
  EXPECT_TRUE(b.wait_for_log("📋 [agent_streaming] Adding skill 'Notes' to catalog (path: " +
                             (b.app_data() / "skills/notes/SKILL.md").string() + ")"));
  EXPECT_TRUE(b.wait_for_log("🔧 [agent_streaming] Auto-enabling tool 'builtin-glob' required by skill 'Notes'"));
  const std::string log = b.log_output();
  EXPECT_EQ(log.find("Adding conversation skill"), std::string::npos);
  EXPECT_EQ(log.find("Auto-enabling tool 'builtin-grep'"), std::string::npos);
  EXPECT_EQ(log.find("required by conversation skill"), std::string::npos);
}

TEST_F(SkillTurn, AModelWithoutToolUseGetsNeitherToolsNorSkills) {
  json skill = b.ok("create_user_skill", {{"dirName", "notes"},
                                          {"content", "---\nname: Notes\nrequired_tools: [builtin-glob]\n---\nx\n"}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv}, {"req", {{"enabled_skill_ids", {skill["id"]}}, {"permission_mode", "yolo"}}}});
  provider.replies({text_reply("Plain answer.")});
  // The capability catalogue says this model does not call tools.
  const std::string model = "cohere.command-light-text-v14";
  turn("Hello", model);
  const plain first = plain::parse(provider.requests().at(0).body);
  EXPECT_TRUE(tool_names(first).empty()) << first.dump();
  EXPECT_EQ(first.dump().find("`skill` tool"), std::string::npos);
  EXPECT_TRUE(b.wait_for_log("🚫 [agent_streaming] Model '" + model + "' does not support tool use; skipping "));
  EXPECT_TRUE(b.wait_for_log(" tool(s) and 1 skill(s)"));
}

}  // namespace
}  // namespace qm::library_test
