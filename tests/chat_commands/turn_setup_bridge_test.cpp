// What a turn sends its model, seen by a fake provider through the real program's headless
// bridge: the Files section of the system prompt for the conversation's tools and working
// folder, and the provider's stored API key when the page sends the key as it was shown
// (masked) or sends none.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

// The same answer in the dialect of OpenAI's own endpoint.
Reply responses_answer(const std::string& t) {
  // Built as JSON and dumped, so quotes or line breaks in `t` are escaped. The two fixed events
  // around it can stay raw strings.
  const plain text_delta = {
      {"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"delta", t}};
  // The order is that of a real stream: the response is announced, its text arrives, then it is
  // completed.
  return sse_reply(
      {sse_event("response.created",
                 R"({"type":"response.created","response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})"),
       sse_event("response.output_text.delta", text_delta.dump()),
       sse_event("response.completed",
                 R"({"type":"response.completed","response":{"id":"resp_1","object":"response","status":"completed"}})")});
}

// Gives the first system message's text, or an empty string when the request has none. Content
// sent as parts comes back as dumped JSON, in which line breaks are escaped, so a comparison with
// multi-line text holds just for content sent as a string.
std::string system_text(const std::string& body) {
  // The parsed body is const, so looking up a key does not insert it: the body has to hold a
  // "messages" array.
  const plain request = plain::parse(body);
  for (const auto& m : request["messages"])
    if (m["role"] == "system") return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  return "";
}

// Gives a test its own bridge, provider and event stream. Members go in reverse order of
// declaration, so the stream, which is connected to the bridge, is closed before the bridge ends.
struct TurnSetupBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  std::unique_ptr<test::EventStream> events;
  int conversations = 0;

  // The stream is opened before anything is sent, so a turn that ends quickly still has its
  // closing event recorded.
  void SetUp() override { events = std::make_unique<test::EventStream>(b.url().port, b.url().token); }

  std::string add_conversation(const json& settings) {
    // The two-digit number fills the id's last group to twelve digits: the first conversation ends
    // in 000000000110, the next in 000000000111. Counting starts at 10 to keep that width, which
    // holds for 90 conversations in a test.
    const std::string id = "0190f0e0-0000-7000-8000-0000000001" + std::to_string(10 + conversations++);
    json req = settings;
    // Set after the copy, so it replaces whatever mode `settings` may carry.
    req["permission_mode"] = "ask";
    library_test::add_conversation(b, id, req);
    return id;
  }
  // Sends and waits for the turn's closing event; its name and payload.
  std::pair<std::string, json> turn(const json& args) {
    // Taken before the send. Several turns can run in one conversation, and without this mark the
    // wait would find the closing event of an earlier one.
    const std::size_t from = events->events().size();
    b.send_message(args);
    const std::string conv = args["conversationId"];
    auto mine = [&](const json& d) { return d.value("conversation_id", std::string()) == conv; };
    // A wait watches one event name, so the two names take turns in short slices. With 600 rounds
    // of 2 x 25 ms, a silent turn is given about 30 seconds.
    for (int i = 0; i < 600; ++i) {
      for (const char* name : {"chat-complete", "chat-error"})
        if (auto at = events->wait_for(name, mine, std::chrono::milliseconds(25), from))
          return {name, events->events()[*at].data};
    }
    // The empty pair returned after this matches neither event name, so a caller that compares the
    // name fails as well, with the bridge's log already printed.
    ADD_FAILURE() << "the turn did not end; log:\n" << b.log_output();
    return {};
  }
};

TEST_F(TurnSetupBridge, TheFilesSectionFollowsTheToolsAndTheWorkingFolder) {
  qm::test::TempFolder work;
  const std::string folder = work.path().string();
  // Expected whenever bash is among the tools, with or without a working folder; a tool set that
  // can write but has no bash gets `no_shell_rule` instead.
  const std::string shell_rule =
      "Keep scratch and intermediate files (downloads, temporary scripts, partial results) in $TMPDIR, not next to the "
      "user's files.";
  const std::string no_shell_rule = "Do not leave scratch or intermediate files behind.";
  const std::string with_folder =
      "Save files the user asked for (deliverables) in the working directory (" + folder +
      "), at the location they named, or in an outputs/ folder there when they named none. Mention each saved file's "
      "path in your reply.";
  const std::string without_folder =
      "This conversation has no working directory. Before saving a deliverable, ask the user where it should go (or "
      "suggest setting a working directory) unless they already gave a path; mention each saved file's path in your "
      "reply.";
  struct Case {
    std::string name;
    std::vector<std::string> tools;
    bool folder;
    std::optional<std::string> section;  // none: no Files section at all
  };
  // Tools and folder vary independently. The last case has a folder but tools that just read,
  // which shows that a folder alone does not bring the section.
  const std::vector<Case> cases = {
      {"write in a folder", {"builtin-write", "builtin-read"}, true, "## Files\n\n- " + with_folder + "\n- " + no_shell_rule},
      {"edit and bash", {"builtin-edit", "builtin-bash"}, true, "## Files\n\n- " + with_folder + "\n- " + shell_rule},
      {"bash without a folder", {"builtin-bash"}, false, "## Files\n\n- " + without_folder + "\n- " + shell_rule},
      {"read only", {"builtin-read", "builtin-grep"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built-in tools are enabled through the same list as MCP servers, by their "builtin-" ids.
    json settings = {{"enabled_mcp_server_ids", c.tools}};
    // Without a folder the key is left out altogether rather than sent empty.
    if (c.folder) settings["working_directory"] = folder;
    // A new conversation per case keeps the settings and messages of the previous case out of the
    // prompt.
    const std::string conv = add_conversation(settings);
    provider.reply(text_reply("ok"));
    auto [name, payload] = turn(turn_args(conv, "Make me a report", provider.base_url()));
    EXPECT_EQ(name, "chat-complete") << payload.dump();
    const std::string sent = system_text(provider.last_request().body);
    // The section closes the prompt: no skills and no MCP server follow it here.
    if (c.section)
      EXPECT_TRUE(sent.ends_with("\n\n" + *c.section)) << sent;
    else
      EXPECT_EQ(sent.find("## Files"), std::string::npos) << sent;
    // The section's own text does not contain this phrase, so where the prompt ends with the
    // section, finding it proves that the guidance stands before it.
    EXPECT_NE(sent.find("\n\nVisual output: "), std::string::npos) << "the guidance comes first: " << sent;
  }
}

TEST_F(TurnSetupBridge, AMaskedOrMissingKeyStandsForTheStoredOne) {
  const std::string key = "sk-live-4f9a1c2e8b7d-777";
  const json created = b.ok("create_provider", {{"req",
                                                 {{"name", "OpenAI"},
                                                  {"provider_type", "openai"},
                                                  {"api_key", key},
                                                  {"base_url", provider.base_url()}}}});
  const std::string shown = created["api_key"];
  // The mask here keeps the key's first three and last four characters. It is asserted because the
  // cases below would prove nothing if `shown` were the whole key.
  ASSERT_EQ(shown, "sk-...-777") << "the page only ever sees the key masked";
  const json model = b.ok("create_model", {{"req", {{"provider_id", created["id"]}, {"model_id", "gpt-x"}, {"name", "X"}}}});
  const std::string conv = add_conversation(json::object());
  // Reads the latest request, so it is called after the turn has ended. The placeholder makes an
  // absent header visible in a failure's message.
  auto authorization = [&] { return provider.last_request().header("authorization").value_or("<none>"); };

  // Sent as the chat page sends it: the provider's key as shown, and the chosen model's row.
  json page = {{"conversationId", conv}, {"content", "Hi"},       {"provider", "openai"},
               {"model", "gpt-x"},       {"apiKey", shown},       {"baseUrl", provider.base_url()},
               {"modelDbId", model["id"]}};
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string expected;
  };
  // The first four cases must all end in the stored key, whether the page sends the mask, an empty
  // string or no key at all. Without modelDbId the request names no model row, so the key has to
  // be found from the remaining arguments. The last case shows that a real key wins over the
  // stored one.
  const std::vector<Case> cases = {
      {"masked key with the model", [](json&) {}, "Bearer " + key},
      {"no key", [](json& a) { a.erase("apiKey"); }, "Bearer " + key},
      {"empty key, no model row", [](json& a) { a["apiKey"] = ""; a.erase("modelDbId"); }, "Bearer " + key},
      {"masked key, no model row", [](json& a) { a.erase("modelDbId"); }, "Bearer " + key},
      {"a key typed in full", [](json& a) { a["apiKey"] = "sk-typed-by-hand-0001"; }, "Bearer sk-typed-by-hand-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes are made to a copy, so a field erased by one case is back for the next.
    json args = page;
    c.change(args);
    provider.reply(responses_answer("Hello"));
    auto [name, payload] = turn(args);
    EXPECT_EQ(name, "chat-complete") << payload.dump() << "\n" << b.log_output();
    EXPECT_EQ(authorization(), c.expected);
  }

  // The stored key only goes to its provider's own endpoint.
  FakeProvider elsewhere;
  // A second server on a base URL of its own, while the arguments still name the same provider,
  // model row and masked key.
  elsewhere.reply(responses_answer("Hello"));
  json other = page;
  other["baseUrl"] = elsewhere.base_url();
  // How this turn ends does not matter; what counts is the header that arrived.
  turn(other);
  // There must be a request before its header is read, and a turn that never reached this server
  // would make the next check meaningless.
  ASSERT_FALSE(elsewhere.requests().empty());
  // A request without the header passes too, since the rule is just that the stored key stays
  // away.
  EXPECT_NE(elsewhere.last_request().header("authorization").value_or(""), "Bearer " + key);

  // A provider without a key still asks for one.
  b.ok("update_provider", {{"id", created["id"]},
                           {"req", {{"name", "OpenAI"}, {"provider_type", "openai"}, {"api_key", ""},
                                    {"base_url", provider.base_url()}}}});
  json keyless = page;
  // With the stored key now empty and none sent, there is no key left to use.
  keyless.erase("apiKey");
  auto [name, payload] = turn(keyless);
  // The refusal comes as the turn's closing event, so it is read from the stream like a normal
  // ending.
  EXPECT_EQ(name, "chat-error");
  EXPECT_EQ(payload["error"], "Failed to create agent: OpenAI API key required");
}

// The provider settings page checks the connection and lists the models with the key it was
// shown; the provider's stored key is what reaches the server.
TEST_F(TurnSetupBridge, TheConnectionCheckAndModelListSendTheStoredKey) {
  const std::string key = "sk-live-0c1d2e3f4a5b-123";
  const json created = b.ok("create_provider", {{"req",
                                                 {{"name", "OpenAI"},
                                                  {"provider_type", "openai"},
                                                  {"api_key", key},
                                                  {"base_url", provider.base_url()}}}});
  const std::string shown = created["api_key"];
  // Were the key shown unmasked, the checks below would pass without the stored key being looked
  // up.
  ASSERT_NE(shown, key);
  auto authorization = [&] { return provider.last_request().header("authorization").value_or("<none>"); };

  // The model list is one plain JSON document, so the content type is set by hand.
  Reply models;
  models.content_type = "application/json";
  models.pieces = {R"({"object":"list","data":[{"id":"gpt-x","object":"model","owned_by":"me"}]})"};
  provider.reply(models);
  const json listed = b.ok("fetch_openai_models", {{"apiKey", shown}, {"baseUrl", provider.base_url()}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(authorization(), "Bearer " + key);

  provider.reply(responses_answer("pong"));
  b.ok("check_provider_api", {{"providerType", "openai"}, {"modelId", "gpt-x"}, {"apiKey", shown},
                              {"baseUrl", provider.base_url()}});
  EXPECT_EQ(authorization(), "Bearer " + key);

  // Another endpoint never gets the stored key for the mask.
  FakeProvider elsewhere;
  elsewhere.reply(models);
  b.ok("fetch_openai_models", {{"apiKey", shown}, {"baseUrl", elsewhere.base_url()}});
  // The mask travels as it was given. Equality is stricter than the check in the test above: the
  // key is neither replaced nor dropped.
  EXPECT_EQ(elsewhere.last_request().header("authorization").value_or(""), "Bearer " + shown);
}

}  // namespace
}  // namespace qm::library_test
