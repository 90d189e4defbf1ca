// The live model lists and the connection check through the real program, against fake
// provider services on 127.0.0.1: what is requested, how entries are kept, named and shaped,
// paging, the refusal texts, and the time limit of the check.

#include <gtest/gtest.h>

#include "tests/agent_core/fake_provider.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;

// Sends the body in one piece. The status is a parameter because the same JSON shape also serves a
// 401 refusal and the 299 edge of success.
Reply json_reply(const json& body, int status = 200) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.pieces = {body.dump()};
  return r;
}

// The status has no default here: most callers want a refusal, and one passes 200 to send a body
// that starts as JSON but has stray text after it.
Reply text_reply(const std::string& body, int status) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.pieces = {body};
  return r;
}

// Builds the list shape {"data": [{"id": ..., "object": "model"}, ...]}. Starting from
// json::array() keeps an empty list as [] where a default json would stay null.
json ids(std::initializer_list<const char*> list) {
  json data = json::array();
  for (const char* id : list) data.push_back({{"id", id}, {"object", "model"}});
  return {{"data", data}};
}

// The expected form of one model in a command's answer. Left-out arguments become JSON null and
// their keys stay in the object, so a comparison also fails when the program omits a key instead
// of sending null.
json entry(const std::string& id, const std::string& name, json description = nullptr,
           json context_length = nullptr, json pricing = nullptr) {
  return {{"id", id}, {"name", name}, {"description", description}, {"context_length", context_length},
          {"pricing", pricing}};
}

// gtest builds a new fixture for each test, so replies and recorded requests never carry over from
// one test to the next.
class ModelLists : public ::testing::Test {
 protected:
  Bridge b;
  FakeProvider fake;
};

TEST_F(ModelLists, OpenAIKeepsGptModelsAndCompatibleListsDropEmbeddings) {
  // The "gpt-" test is case-sensitive: "GPT-4" is dropped along with "o3-mini" and the embedding
  // model, while "gpt-oss:20b" stays although it is no hosted model name.
  fake.reply(json_reply(ids({"gpt-4o", "o3-mini", "GPT-4", "text-embedding-3-small", "gpt-oss:20b"})));
  // The base URL ends in a slash and the path must still come out as /v1/models, without a doubled
  // slash. The outer parentheses around json{...} keep the macro from splitting its argument at
  // the commas inside the braces.
  EXPECT_EQ(b.ok("fetch_openai_models", {{"apiKey", "k1"}, {"baseUrl", fake.base_url() + "/v1/"}}),
            (json{entry("gpt-4o", "GPT 4o"), entry("gpt-oss:20b", "GPT OSS 20B")}));
  auto req = fake.last_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/v1/models");
  EXPECT_EQ(req.header("authorization"), "Bearer k1");
  EXPECT_EQ(req.header("x-title"), "Quillmere");

  // For a compatible server the filter works the other way round: names need no "gpt-" prefix, but
  // "bge-m3" and "text-davinci-003" go as well, though neither has "embed" in its name.
  fake.reply(json_reply(ids({"nomic-embed-text", "bge-m3", "text-davinci-003", "llama3", "qwen2.5-coder"})));
  EXPECT_EQ(b.ok("fetch_provider_models", {{"providerType", "lmstudio"}, {"apiKey", "no-key"}, {"baseUrl", fake.base_url()}}),
            (json{entry("llama3", "Llama3"), entry("qwen2.5-coder", "Qwen2.5 Coder")}));
  // The path is added to the base as given; no /v1 is put in for a base that lacks it.
  EXPECT_EQ(fake.last_request().path, "/models");
}

TEST_F(ModelLists, OpenRouterKeepsNamesDescriptionsLimitsAndReadablePrices) {
  json data = json::array();
  // Prices arrive as strings and leave as numbers, with exponent notation accepted: "1e-5" becomes
  // 1e-5. The unknown "extra" key must be ignored, not refused.
  data.push_back({{"id", "a/x"}, {"name", "X"}, {"description", "fast"}, {"context_length", 128000},
                  {"pricing", {{"prompt", "0.000002"}, {"completion", "1e-5"}}}, {"extra", {1, 2}}});
  // Unreadable price strings turn into null one by one, and the pricing object around them stays.
  // A model without pricing, like the next one, gets null for the whole object.
  data.push_back({{"id", "b/y"}, {"name", "Y"}, {"pricing", {{"prompt", ""}, {"completion", "free"}}}});
  data.push_back({{"id", "c/z"}, {"name", "Z"}, {"context_length", nullptr}});
  fake.reply(json_reply({{"data", data}}));
  json got = b.ok("fetch_openrouter_models", {{"apiKey", "k"}, {"baseUrl", fake.base_url() + "/api/v1"}});
  EXPECT_EQ(got, (json{entry("a/x", "X", "fast", 128000, {{"prompt", 0.000002}, {"completion", 1e-5}}),
                       entry("b/y", "Y", nullptr, nullptr, {{"prompt", nullptr}, {"completion", nullptr}}),
                       entry("c/z", "Z")}));
  EXPECT_EQ(fake.last_request().path, "/api/v1/models");

  // A price given as a number is not the service's format: the whole answer is refused.
  data[0]["pricing"]["prompt"] = 0.000002;
  // The other two models are still well formed, yet one wrong type in the first loses the list.
  // Compare "free" above, which has the right type and merely becomes null.
  fake.reply(json_reply({{"data", data}}));
  EXPECT_EQ(b.error("fetch_openrouter_models", {{"apiKey", "k"}, {"baseUrl", fake.base_url()}}),
            "error decoding response body");
}

TEST_F(ModelLists, OllamaDescribesSizesAndDropsEmbeddings) {
  // Sizes are divided by 2^30: 3LL << 30 is 3221225472 bytes and must read "3.00 GB", where a
  // division by 10^9 would give 3.22. The LL suffix matters, since the value does not fit a 32-bit
  // int.
  fake.reply(json_reply({{"models",
                          {{{"name", "llama3.1:70b"}, {"size", 3LL << 30}},
                           {{"name", "nomic-embed-text:latest"}, {"size", 1}},
                           {{"name", "qwen3:4b"}},
                           {{"name", "tiny"}, {"size", 0}}}}}));
  // A missing size leaves the description null, but a size of 0 is a real value and is written as
  // "0.00 GB".
  EXPECT_EQ(b.ok("fetch_ollama_models", {{"baseUrl", fake.base_url() + "/"}}),
            (json{entry("llama3.1:70b", "Llama3.1 70B", "Size: 3.00 GB"), entry("qwen3:4b", "Qwen3 4B"),
                  entry("tiny", "Tiny", "Size: 0.00 GB")}));
  auto req = fake.last_request();
  EXPECT_EQ(req.path, "/api/tags");
  EXPECT_FALSE(req.header("authorization"));
}

TEST_F(ModelLists, AnthropicFollowsPagesUntilTheServiceStops) {
  // The two replies are handed out in order, one per request. A display name of blanks counts as
  // missing, so the name is made from the id; " C " has a letter in it and is kept untrimmed.
  fake.replies({json_reply({{"data", {{{"id", "claude-a"}, {"display_name", "Claude A"}},
                                      {{"id", "claude-3-haiku"}, {"display_name", "   "}}}},
                            {"has_more", true}, {"last_id", "claude-3-haiku"}}),
                json_reply({{"data", {{{"id", "claude-c"}, {"display_name", " C "}}}}, {"has_more", false}})});
  EXPECT_EQ(b.ok("fetch_anthropic_models", {{"apiKey", "ak"}, {"baseUrl", fake.base_url() + "/v1/"}}),
            (json{entry("claude-a", "Claude A"), entry("claude-3-haiku", "Claude 3 Haiku"), entry("claude-c", " C ")}));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/models?limit=1000");
  // The last_id of the first page comes back as after_id, and the page size is repeated.
  EXPECT_EQ(reqs[1].path, "/v1/models?limit=1000&after_id=claude-3-haiku");
  EXPECT_EQ(reqs[0].header("x-api-key"), "ak");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(reqs[0].header("authorization"));

  // has_more without last_id: one request.
  json page = {{"data", {{{"id", "m1"}}}}, {"has_more", true}};
  fake.reply(json_reply(page));
  // Later counts are measured from here. Two requests were made so far, and the three parts below
  // add 1, 2 and 20, which gives the +1, +3 and +23.
  const std::size_t before = fake.requests().size();
  EXPECT_EQ(b.ok("fetch_anthropic_models", {{"apiKey", "ak"}, {"baseUrl", fake.base_url()}}).size(), 1u);
  EXPECT_EQ(fake.requests().size(), before + 1);

  // The same cursor again: asked twice, the models appear twice.
  page["last_id"] = "m1";
  // One reply set this way answers repeated requests. The first answer gives cursor m1, the second
  // request sends it and gets m1 again, and the paging stops there. Nothing removes the duplicate.
  fake.reply(json_reply(page));
  EXPECT_EQ(b.ok("fetch_anthropic_models", {{"apiKey", "ak"}, {"baseUrl", fake.base_url()}}).size(), 2u);
  EXPECT_EQ(fake.requests().size(), before + 3);

  // A service that always has more: twenty pages, then the list without an error.
  std::vector<Reply> pages;
  // More pages than the limit, so the stop at twenty cannot come from running out of replies. Each
  // page has its own last_id, because a repeated cursor would end the paging earlier.
  for (int i = 0; i < 25; ++i)
    pages.push_back(json_reply({{"data", {{{"id", "p" + std::to_string(i)}}}}, {"has_more", true},
                                {"last_id", "p" + std::to_string(i)}}));
  fake.replies(pages);
  EXPECT_EQ(b.ok("fetch_anthropic_models", {{"apiKey", "ak"}, {"baseUrl", fake.base_url()}}).size(), 20u);
  EXPECT_EQ(fake.requests().size(), before + 23);
}

TEST_F(ModelLists, RefusalsAndBrokenAnswersAnswerTheirExactTexts) {
  const std::string base = fake.base_url();
  struct Case {
    Reply reply;
    const char* command;
    json args;
    std::string text;
  };
  // The other key-taking commands use the same two argument names, so the OpenRouter and Anthropic
  // rows share this object.
  const json openai = {{"apiKey", "k"}, {"baseUrl", base}};
  // Rows that must fail before or while building the request are paired with a good model list: if
  // a request did go out, it would succeed and the row would fail. The first two rows also show
  // that the general command names the provider type as passed, "openai", while the dedicated one
  // writes "OpenAI".
  const std::vector<Case> cases = {
      {text_reply("bad key", 401), "fetch_provider_models",
       {{"providerType", "openai"}, {"apiKey", "k"}, {"baseUrl", base}}, "[HTTP 401] Failed to fetch openai models: bad key"},
      {text_reply("", 300), "fetch_openai_models", openai, "[HTTP 300] Failed to fetch OpenAI models: "},
      {text_reply("busy", 503), "fetch_openrouter_models", openai, "[HTTP 503] Failed to fetch OpenRouter models: busy"},
      {text_reply("gone", 404), "fetch_ollama_models", {{"baseUrl", base}}, "[HTTP 404] Failed to fetch Ollama models: gone"},
      {text_reply("no", 403), "fetch_anthropic_models", openai, "[HTTP 403] Failed to fetch Anthropic models: no"},
      {json_reply({{"models", json::array()}}), "fetch_openai_models", openai, "error decoding response body"},
      {text_reply("{\"data\": []} x", 200), "fetch_openai_models", openai, "error decoding response body"},
      {json_reply(ids({"gpt-4o"})), "fetch_openai_models", {{"apiKey", "k"}, {"baseUrl", ""}}, "builder error"},
      {json_reply(ids({"gpt-4o"})), "fetch_openai_models", {{"apiKey", "bad\nkey"}, {"baseUrl", base}}, "builder error"},
      {json_reply(ids({"gpt-4o"})), "fetch_anthropic_models", {{"apiKey", "k"}, {"baseUrl", "nowhere"}},
       "relative URL without a base"},
      {json_reply(ids({"gpt-4o"})), "fetch_openai_models", {{"baseUrl", base}},
       "invalid args `apiKey` for command `fetch_openai_models`: command fetch_openai_models missing required key apiKey"},
      {json_reply(ids({"gpt-4o"})), "fetch_provider_models", {{"apiKey", "k"}, {"baseUrl", base}},
       "invalid args `providerType` for command `fetch_provider_models`: command fetch_provider_models missing "
       "required key providerType"},
      {json_reply(ids({"gpt-4o"})), "fetch_ollama_models", {{"baseUrl", 3}},
       "invalid args `baseUrl` for command `fetch_ollama_models`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    fake.reply(c.reply);
    EXPECT_EQ(b.error(c.command, c.args), c.text) << c.command << " " << c.args.dump();
  }
  // 299 is still a success.
  fake.reply(json_reply(ids({"gpt-4o"}), 299));
  // Together with the 300 row above, this pins the edge: 299 is read as a list, 300 is a refusal.
  EXPECT_EQ(b.ok("fetch_openai_models", openai).size(), 1u);

  // Nobody listening: the request's own outer text, naming the URL.
  std::string closed;
  {
    // Borrows a real local address from a server that is destroyed at the end of this block,
    // before the request is made. The string is declared outside because it has to outlive the
    // server.
    FakeProvider gone;
    closed = gone.base_url();
  }
  EXPECT_EQ(b.error("fetch_ollama_models", {{"baseUrl", closed}}),
            "error sending request for url (" + closed + "/api/tags)");
}

TEST_F(ModelLists, AFloodingServiceIsCutOffAtTheBodyCap) {
  Reply flood;
  flood.content_type = "application/json";
  // The counter is held by shared pointer because the generator is copied along with the reply; a
  // plain captured value would be counted separately in each copy.
  auto sent = std::make_shared<std::size_t>(0);
  flood.generator = [sent](const std::function<bool(const char*, std::size_t)>& sink) {
    // Blanks are legal JSON whitespace after the opening bracket, so the body stays a valid
    // beginning of a list however long it grows, and its content gives a parser no reason to stop
    // early.
    static const std::string chunk(64 * 1024, ' ');
    if (*sent == 0 && !sink("{\"data\":[", 9)) return false;
    *sent += chunk.size();
    // The generator gives up by itself when the count reaches 64 MiB, which is 1024 chunks of 64
    // KiB, so the test ends even against a reader that never stops. A false from the sink ends it
    // too.
    return *sent < 64u * 1024 * 1024 && sink(chunk.data(), chunk.size());
  };
  fake.reply(flood);
  EXPECT_EQ(b.error("fetch_openai_models", {{"apiKey", "k"}, {"baseUrl", fake.base_url()}}),
            "error decoding response body");
  EXPECT_LT(fake.generated_bytes(), 64u * 1024 * 1024);
}

TEST(ModelListLimit, ARequestThatNeverGetsAnAnswerEndsAtTheTimeLimit) {
  // The 30-second limit, shortened for the test only.
  Bridge b(std::map<std::string, std::string>{{"QUILLMERE_TEST_MODEL_LIST_LIMIT_MS", "1000"}});
  test::SilentServer silent;
  // This is the same text as for a port where nobody listens, so the text alone does not prove a
  // timeout. The wait on "connected" below tells the two apart: the request did reach a server.
  EXPECT_EQ(b.error("fetch_ollama_models", {{"baseUrl", silent.url()}}),
            "error sending request for url (" + silent.url() + "/api/tags)");
  EXPECT_TRUE(silent.connected.take(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10))).has_value());
  // The abandoned request is closed, not left hanging.
  EXPECT_TRUE(silent.disconnected.take(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10))).has_value());
}

// A complete streamed answer in a single piece: one content chunk, then the end marker.
// KeylessServer relies on this by sending just pieces.front().
Reply chat_answer(const std::string& text) {
  // The blank line after each "data:" line ends that event. dump() without an indent writes no
  // line breaks, so the JSON stays on one such line.
  std::string body = "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() +
                     "\n\ndata: [DONE]\n\n";
  Reply r;
  r.pieces = {body};
  return r;
}

TEST_F(ModelLists, ConnectionCheckReportsSuccessFailureAndBuildErrors) {
  const json args = {{"providerType", "custom_openai"}, {"modelId", "m"}, {"apiKey", "k"},
                     {"baseUrl", fake.base_url()}, {"apiStyle", "chat_completions"}};
  fake.reply(chat_answer("Hello"));
  // A failed check is still a successful command: both outcomes are read with b.ok, and the
  // failure stands in the result's own fields.
  json ok = b.ok("check_provider_api", args);
  EXPECT_EQ(ok["success"], true);
  // contains has to come first. On a non-const json, operator[] adds a missing key as null, so the
  // null test alone would pass without the key.
  EXPECT_TRUE(ok.contains("error") && ok["error"].is_null());
  EXPECT_TRUE(ok["latency_ms"].is_number_unsigned());
  EXPECT_EQ(fake.last_request().path, "/chat/completions");

  Reply refused = json_reply({{"error", {{"message", "invalid api key"}}}}, 401);
  fake.reply(refused);
  json bad = b.ok("check_provider_api", args);
  EXPECT_EQ(bad["success"], false);
  // Must be an ASSERT: get<std::string>() on a null value throws.
  ASSERT_TRUE(bad["error"].is_string());
  EXPECT_NE(bad["error"].get<std::string>().find("invalid api key"), std::string::npos) << bad["error"];

  struct Case {
    json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"providerType", "nope"}, {"modelId", "m"}}, "Unknown provider: nope"},
      {{{"providerType", "openai"}, {"modelId", "m"}, {"apiKey", nullptr}}, "OpenAI API key required"},
      {{{"providerType", "openai"}},
       "invalid args `modelId` for command `check_provider_api`: command check_provider_api missing required key modelId"},
  };
  // These rows are errors of the command itself, raised before any connection, which the unchanged
  // request count confirms.
  const std::size_t before = fake.requests().size();
  for (const auto& c : cases) EXPECT_EQ(b.error("check_provider_api", c.args), c.text) << c.args.dump();
  EXPECT_EQ(fake.requests().size(), before);
}

// A server of the user's own that takes no key and turns away any request that carries a
// credential header, even an empty one.
struct KeylessServer {
  // Atomic because the handlers run on the server's threads. Declared before the server, so it is
  // destroyed after it and no handler can touch a dead counter.
  std::atomic<int> refused{0};
  test::HttpServer server{[this](httplib::Server& s) {
    // Returns true when it has already written the 401, and the caller then leaves the response
    // alone. has_header asks for presence, not content, so an empty header counts as a credential.
    auto credentials = [this](const httplib::Request& q, httplib::Response& r) {
      if (!q.has_header("Authorization") && !q.has_header("x-api-key")) return false;
      ++refused;
      r.status = 401;
      r.set_content(R"({"error":{"message":"this server takes no key"}})", "application/json");
      return true;
    };
    // The handlers capture by value because "credentials" is local to this set-up function and is
    // gone when the first request arrives.
    s.Get("/v1/models", [=](const httplib::Request& q, httplib::Response& r) {
      if (!credentials(q, r)) r.set_content(R"({"data":[{"id":"local-model","object":"model"}]})", "application/json");
    });
    s.Post("/v1/chat/completions", [=](const httplib::Request& q, httplib::Response& r) {
      if (!credentials(q, r)) r.set_content(chat_answer("Ready.").pieces.front(), "text/event-stream");
    });
  }};
  std::string base() const { return server.url("/v1"); }
};

// Adding an OpenAI-compatible server with the key left blank, as the set-up forms send it:
// the model list, the check, the saved provider and a turn with it all reach the server
// without a credential header. A service whose key is needed is still refused without one.
TEST(KeylessServer, IsListedCheckedSavedAndChattedWithWithoutAKey) {
  Bridge b;
  KeylessServer keyless;
  // The key is an empty string here and null in the calls below; both must mean no header at all.
  // The listed "local-model" also shows that this command does not apply the "gpt-" filter, even
  // for type "openai".
  EXPECT_EQ(b.ok("fetch_provider_models", {{"providerType", "openai"}, {"apiKey", ""}, {"baseUrl", keyless.base()}}),
            (json{entry("local-model", "Local Model")}));
  const json check = {{"providerType", "custom_openai"}, {"modelId", "local-model"}, {"apiKey", nullptr},
                      {"baseUrl", keyless.base()}, {"apiStyle", "chat_completions"}};
  json checked = b.ok("check_provider_api", check);
  EXPECT_EQ(checked["success"], true) << checked.dump();

  json provider = b.ok("create_provider", {{"req",
                                            {{"name", "Local"},
                                             {"provider_type", "custom_openai"},
                                             {"api_key", nullptr},
                                             {"base_url", keyless.base()},
                                             {"api_style", "chat_completions"}}}});
  // The missing key is stored as null, and the turn below passes on this stored value.
  EXPECT_TRUE(provider["api_key"].is_null());
  json model = b.ok("create_model", {{"req", {{"name", "Local model"}, {"provider_id", provider["id"]}, {"model_id", "local-model"}}}});
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000b7";
  b.db().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
                 "(?, 'Keyless', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                 conv);
  // Opened before the message is sent, so that the closing event cannot slip by unseen.
  test::EventStream events(b.url().port, b.url().token);
  // The turn's arguments as the page makes them from the stored provider.
  b.send_message({{"conversationId", conv}, {"content", "Hello"}, {"provider", "custom_openai"}, {"model", "local-model"},
                  {"apiKey", provider["api_key"]}, {"baseUrl", provider["base_url"]}, {"apiStyle", "chat_completions"},
                  {"modelDbId", model["id"]}});
  auto done = events.wait_for("chat-complete", {}, std::chrono::seconds(60));
  // The value is an index into events(), so the test has to stop here when the wait ran out.
  ASSERT_TRUE(done) << b.log_output();
  const json closing = events.events()[*done].data;
  // The closing event also reports failed turns, so its arrival alone does not mean success.
  EXPECT_TRUE(closing["error"].is_null()) << closing.dump();
  EXPECT_EQ(closing["message"]["content"], "Ready.");
  // Covers the listing, the check and the turn together, since they all used this one server.
  EXPECT_EQ(keyless.refused.load(), 0) << "a request carried a credential header";

  // The same address with type "openai" still demands a key: a base URL of one's own does not lift
  // the rule, "custom_openai" does.
  EXPECT_EQ(b.error("check_provider_api", {{"providerType", "openai"}, {"modelId", "m"}, {"apiKey", nullptr},
                                           {"baseUrl", keyless.base()}}),
            "OpenAI API key required");
}

TEST(ConnectionCheck, EndsAtItsTimeLimitAgainstAServerThatNeverAnswers) {
  // The 30-second limit, shortened for the test only.
  Bridge b(std::map<std::string, std::string>{{"QUILLMERE_TEST_CHECK_API_LIMIT_MS", "1500"}});
  test::SilentServer silent;
  // Unlike the model list, which ends in a command error, the check reports its timeout as an
  // ordinary result with success false.
  json got = b.ok("check_provider_api", {{"providerType", "custom_openai"}, {"modelId", "m"}, {"apiKey", "k"},
                                         {"baseUrl", silent.url()}, {"apiStyle", "chat_completions"}});
  EXPECT_EQ(got["success"], false);
  // The text is fixed and says 30s even though the limit is 1.5 seconds here; the measured latency
  // below shows the real wait.
  EXPECT_EQ(got["error"], "Connection timed out (30s)");
  EXPECT_GE(got["latency_ms"].get<std::uint64_t>(), 1500u);
  EXPECT_TRUE(silent.connected.take(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10))).has_value());
  // The abandoned request is closed.
  EXPECT_TRUE(silent.disconnected.take(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10))).has_value());
}

}  // namespace
}  // namespace qm::library_test
