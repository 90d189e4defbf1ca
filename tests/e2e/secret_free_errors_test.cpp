// A proxy's password (from http_proxy / https_proxy) and the credentials written into an
// address (user-info, an "api-key" parameter) never reach a text anyone reads: every caller
// that reports a failed request (provider check, model list, chat turn, MCP over HTTP, the
// web_fetch tool, the updater) says what failed with the address masked, and the secret is
// nowhere in its answer, the events, the stored data, the log files or standard error.
// Nor does a credential the program sends come back through a server that quotes the request
// (its headers, its address, the form it posts) in an error body: it is masked by its value.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/fake_oauth.h"
#include "tests/support/http_server.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using plain = nlohmann::json;
using namespace providers::testing::script;
namespace fs = std::filesystem;

// Every one of these must stay out of every text.
const std::vector<std::string> kSecrets = {"proxyuser7", "ProxyPw0rd-7731", "baseuser5", "BasePw0rd-5512",
                                           "QueryKey-3141", "mcpuser9", "McpPw0rd-8823", "McpTok-2718"};

// libcurl refuses the scheme before it connects anywhere, so no request leaves the machine.
const std::string kProxy = "foo://proxyuser7:ProxyPw0rd-7731@127.0.0.1:1";
const std::string kProxyShown = "Unsupported proxy scheme for 'foo://***@127.0.0.1:1'";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SecretFreeErrors : ::testing::Test {
  // The provider and every page on 127.0.0.1 are reached directly; anything else through the proxy.
  Bridge b{{{"http_proxy", kProxy}, {"https_proxy", kProxy}, {"no_proxy", "127.0.0.1"}}};
  FakeProvider provider;
  // Held for the test's life: no other process can take the port and answer on it.
  test::ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  const std::string base_with_credentials =
      "http://baseuser5:BasePw0rd-5512@127.0.0.1:" + port + "/v1?api-key=QueryKey-3141";
  const std::string base_shown = "http://***@127.0.0.1:" + port + "/v1?api-key=***";
  std::string conv = "0190f0e0-0000-7000-8000-0000000000b7";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    add_conversation(b, conv, {{"enabled_mcp_server_ids", {"builtin-web-fetch"}}, {"permission_mode", "yolo"}});
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
    b.ok("set_setting", {{"key", "web_fetch_local_method"}, {"value", "fetch"}});
  }

  std::string error_of(const std::string& command, const json& args) {
    auto a = b.call(command, args);
    if (a.ok()) ADD_FAILURE() << command << " succeeded: " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  std::string check(const std::string& base_url) {
    json r = b.ok("check_provider_api", {{"providerType", "custom_openai"}, {"modelId", "m"}, {"apiKey", "k"},
                                         {"baseUrl", base_url}, {"apiStyle", "chat_completions"}});
    EXPECT_EQ(r["success"], false) << r.dump();
    return r["error"].is_string() ? r["error"].get<std::string>() : r.dump();
  }

  // The error event of a turn against `base_url`.
  std::string turn_error(const std::string& base_url, const std::string& content) {
    const std::size_t from = events->events().size();
    b.send_message(turn_args(conv, content, base_url));
    auto at = events->wait_for("chat-error", {}, std::chrono::seconds(60), from);
    if (!at) return "<no chat-error>";
    return events->events()[*at].data.value("error", "");
  }

  // What the model got back for its web_fetch call of a page reached through the proxy.
  std::string fetch_result() {
    provider.replies({tool_step(tool_call("w1", "web_fetch", plain{{"url", "https://example.com/"}}.dump())),
                      text_reply("Done.")});
    const std::size_t from = events->events().size();
    b.send_message(turn_args(conv, "Fetch it", provider.base_url()));
    if (!events->wait_for("chat-complete", {}, std::chrono::seconds(60), from)) return "<no chat-complete>";
    for (const auto& r : provider.requests()) {
      const plain body = plain::parse(r.body);
      if (!body.contains("messages")) continue;
      for (const auto& m : body["messages"])
        if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == "w1")
          return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    }
    return "<not sent>";
  }
};

TEST_F(SecretFreeErrors, EveryCallerSaysWhatFailedWithoutTheSecret) {
  const std::string mcp_with_credentials =
      "http://mcpuser9:McpPw0rd-8823@127.0.0.1:" + port + "/mcp?access_token=McpTok-2718&v=2";
  struct Case {
    std::string name;
    std::function<std::string()> shown;
    std::vector<std::string> says;  // what the text must still name
  };
  const std::vector<Case> cases = {
      {"provider check, credentials in the base URL", [&] { return check(base_with_credentials); },
       {base_shown, "127.0.0.1 port " + port}},
      {"provider check through the proxy", [&] { return check("https://api.example.com/v1"); }, {kProxyShown}},
      {"model list, credentials in the base URL",
       [&] { return error_of("fetch_openai_models", {{"apiKey", "k"}, {"baseUrl", base_with_credentials}}); },
       {"error sending request for url (" + base_shown}},
      {"chat turn, credentials in the base URL", [&] { return turn_error(base_with_credentials, "First"); },
       {base_shown, "127.0.0.1 port " + port}},
      {"chat turn through the proxy", [&] { return turn_error("https://api.example.com/v1", "Second"); },
       {kProxyShown}},
      {"MCP over HTTP, credentials in the endpoint",
       [&] { return error_of("test_mcp_connection", {{"endpoint", mcp_with_credentials}}); },
       {"http://***@127.0.0.1:" + port + "/mcp?access_token=***&v=2"}},
      {"MCP over HTTP through the proxy",
       [&] { return error_of("test_mcp_connection", {{"endpoint", "https://mcp.example.com/mcp"}}); },
       {kProxyShown}},
      {"web fetch through the proxy", [&] { return fetch_result(); },
       {"Fetch failed for https://example.com/: HTTP request failed: " + kProxyShown}},
      {"updater through the proxy", [&] { return error_of("plugin:updater%7Ccheck", json::object()); },
       {"Could not fetch a valid release JSON from the remote: ", kProxyShown}},
  };
  for (const auto& c : cases) {
    const std::string text = c.shown();
    for (const auto& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << text;
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
  }

  // Nor anywhere else the failures went: the events, what is stored, the log files, standard error.
  std::string events_text;
  for (const auto& e : events->events()) events_text += e.name + " " + e.data.dump() + "\n";
  EXPECT_NE(events_text.find(kProxyShown), std::string::npos) << "the events carry the failures";
  // The databases with their write-ahead logs, and the log files, as they are now.
  std::string stored;
  for (const auto& e : fs::recursive_directory_iterator(b.app_data()))
    if (e.is_regular_file()) stored += file_bytes(e.path());
  EXPECT_NE(stored.find("foo://***@127.0.0.1:1"), std::string::npos) << "the tool result and the log are stored";
  const std::string console = b.log_output();
  EXPECT_NE(console.find(kProxyShown), std::string::npos) << "standard error reports the failures";
  for (const auto& s : kSecrets) {
    EXPECT_EQ(events_text.find(s), std::string::npos) << "an event shows " << s;
    EXPECT_EQ(stored.find(s), std::string::npos) << "a stored file shows " << s;
    EXPECT_EQ(console.find(s), std::string::npos) << "standard error shows " << s;
  }
}

// A service that refuses every request and quotes it whole in its body: the request line, the
// body of a POST (a token request's form) as received and form-decoded, every header (the key,
// the bearer token, a custom header, the basic credentials of a user-info) and the address,
// once as sent and once percent-decoded. Under /json it quotes the headers as a JSON object
// only, so that a value shows only JSON-escaped.
struct QuotingServer {
  static void quote_json(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    res.status = 500;
    res.set_content(nlohmann::json{{"refused", req.target}, {"headers", headers}}.dump(), "application/json");
  }
  static void quote(const httplib::Request& req, httplib::Response& res, int status) {
    std::string body = "refused " + req.method + " " + req.target + " (" + httplib::detail::decode_url(req.target, true) + ")\n";
    if (!req.body.empty()) body += req.body + " (" + httplib::detail::decode_url(req.body, true) + ")\n";
    for (const auto& [name, value] : req.headers) body += name + ": " + value + "\n";
    res.status = status;
    res.set_content(body, "text/plain");
  }
  test::HttpServer server{[](httplib::Server& s) {
    s.Post("/json/.*", [](const httplib::Request& req, httplib::Response& res) { quote_json(req, res); });
    s.Get(".*", [](const httplib::Request& req, httplib::Response& res) { quote(req, res, 401); });
    s.Post(".*", [](const httplib::Request& req, httplib::Response& res) { quote(req, res, 500); });
  }};
  std::string url(const std::string& path = "") const { return server.url(path); }
  std::string with_userinfo(const std::string& userinfo, const std::string& path) const {
    return "http://" + userinfo + "@127.0.0.1:" + std::to_string(server.port()) + path;
  }
};

TEST_F(SecretFreeErrors, ACredentialQuotedBackInAnyShapeIsMaskedByItsValue) {
  QuotingServer quoting;
  const std::string key = "sk-typed-Key-0123456789abcdef";
  const std::string bearer = "McpBearer-Token-77aa99";
  const std::string header = "Custom-Header-Value-5533";
  const std::string user_pw = "BasicPw0rd-9911";
  // Passwords a URL parser splits at: a blank, '?', '#', '/', written unencoded.
  const std::string odd_pw_1 = "Blank Pw0rd-4411";
  const std::string odd_pw_2 = "Slash/Pw0rd-4422";
  const std::string odd_pw_3 = "Query?Pw0rd-4433";
  const std::string odd_pw_4 = "Hash#Pw0rd-4444";
  const std::string scheme_pw = "SchemePw0rd-6655";
  // A stored key, which the page only ever sees masked and sends back so.
  const std::string stored_key = "sk-stored-Key-fedcba9876543210";
  const json provider = b.ok("create_provider", {{"req",
                                                  {{"name", "Stored"},
                                                   {"provider_type", "deepseek"},
                                                   {"api_key", stored_key},
                                                   {"base_url", quoting.url("/v1")}}}});
  const std::string masked_key = provider["api_key"];

  // libcurl sends a user-info as basic credentials, which the server quotes back.
  const std::string basic = crypto::base64_encode("basicuser:" + user_pw);
  const std::string basic_mcp = crypto::base64_encode("m:" + user_pw);
  // A key a JSON answer can only show escaped: its spelling as given is found nowhere.
  const std::string json_key = R"(Json"Quoted\Key-6611)";
  const std::string json_key_escaped = nlohmann::json(json_key).dump().substr(1, json_key.size() + 2);
  // What an authorization server handed out, which the program posts form-encoded: the refresh
  // token in the form of a refresh, the client secret inside its Basic credentials. '~' and '*'
  // are where the form encoding parts from the percent encodings, and a blank becomes '+', so
  // each form spelling differs from every other spelling of its value.
  const std::string refresh = "~Refresh*Tok en-7702*~";
  const std::string refresh_form = "%7ERefresh*Tok+en-7702*%7E";
  const std::string client_secret = "~Client*Sec ret-7703*~";
  const std::string client_secret_form = "%7EClient*Sec+ret-7703*%7E";
  const std::string basic_client = crypto::base64_encode("registered-client-1:" + client_secret_form);
  const std::vector<std::string> secrets = {key,           bearer,        header,     user_pw,          odd_pw_1,
                                            odd_pw_2,      odd_pw_3,      odd_pw_4,   scheme_pw,        basic,
                                            basic_mcp,     stored_key,    json_key,   json_key_escaped, refresh,
                                            refresh_form,  client_secret, client_secret_form,           basic_client};

  const std::string mcp = b.ok("create_mcp_server", {{"name", "Quoting"},
                                                     {"endpoint", quoting.url("/mcp")},
                                                     {"config",
                                                      {{"transport", "http"},
                                                       {"auth_type", "bearer"},
                                                       {"headers", {{"X-Custom-Token", header}}}}}})["id"];
  b.ok("set_mcp_bearer_token", {{"serverId", mcp}, {"token", bearer}});
  const std::string mcp_json = b.ok("create_mcp_server", {{"name", "QuotingJson"},
                                                          {"endpoint", quoting.url("/json/mcp")},
                                                          {"config", {{"transport", "http"}, {"headers", {{"X-Api-Key", json_key}}}}}})["id"];

  // Servers signed in to, whose grants are refreshed at a token endpoint that refuses them and
  // quotes the form back: once the server refuses the token (the error answer says why), and
  // before the token expires (the log says why, and the old token still connects).
  auto signing = [&](long expires_in) {
    test::FakeOAuth::Options o;
    o.exchange_expires_in = expires_in;
    o.client_secret = client_secret;
    o.exchange_refresh_token = refresh;
    return o;
  };
  test::FakeOAuth oauth(signing(-1)), early_oauth(signing(30));
  auto sign_in = [&](const test::FakeOAuth& fake, const std::string& name) -> std::string {
    const std::string id = b.ok("create_mcp_server", {{"name", name},
                                                      {"endpoint", fake.endpoint()},
                                                      {"config", {{"transport", "http"}, {"auth_type", "oauth"}}}})["id"];
    const std::string auth_url = b.ok("start_mcp_oauth", {{"serverId", id}})["auth_url"];
    EXPECT_EQ(fake.browse(auth_url).status, 200);
    b.ok("complete_mcp_oauth", {{"serverId", id}});
    b.db().execute("UPDATE tools SET config = json_set(config, '$.oauth_metadata.token_endpoint', ?1) WHERE id = ?2",
                   quoting.url("/token"), id);
    return id;
  };
  const std::string signed_in = sign_in(oauth, "SignedIn");
  oauth.invalidate_access_token();
  const std::string early = sign_in(early_oauth, "Early");
  EXPECT_EQ(b.ok("list_mcp_server_tools", {{"id", early}}).size(), 1u);
  EXPECT_TRUE(b.wait_for_log(
      "⚠️ Proactive OAuth refresh for 'Early' failed: 500 Internal Server Error: refused POST /token (/token)\n"
      "grant_type=refresh_token&refresh_token=[redacted]&resource="));

  auto fetch = [&](const std::string& command, json args) {
    return [this, command, args] { return error_of(command, args); };
  };
  struct Case {
    std::string name;
    std::function<std::string()> shown;
    std::vector<std::string> says;
  };
  const std::string v1 = quoting.url("/v1");
  const std::vector<Case> cases = {
      {"OpenAI list", fetch("fetch_openai_models", {{"apiKey", key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch OpenAI models: refused GET /v1/models"}},
      {"OpenRouter list", fetch("fetch_openrouter_models", {{"apiKey", key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch OpenRouter models: refused GET /v1/models"}},
      {"Anthropic list", fetch("fetch_anthropic_models", {{"apiKey", key}, {"baseUrl", quoting.url()}}),
       {"[HTTP 401] Failed to fetch Anthropic models: refused GET /v1/models"}},
      {"compatible list",
       fetch("fetch_provider_models", {{"providerType", "openai"}, {"apiKey", key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch openai models: "}},
      {"deepseek list",
       fetch("fetch_provider_models", {{"providerType", "deepseek"}, {"apiKey", key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch deepseek models: "}},
      {"deepseek list, the stored key",
       fetch("fetch_provider_models", {{"providerType", "deepseek"}, {"apiKey", masked_key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch deepseek models: "}},
      {"gemini list",
       fetch("fetch_provider_models", {{"providerType", "gemini"}, {"apiKey", key}, {"baseUrl", v1}}),
       {"[HTTP 401] Failed to fetch gemini models: "}},
      {"list with user-info, basic credentials quoted",
       fetch("fetch_openai_models", {{"apiKey", key}, {"baseUrl", quoting.with_userinfo("basicuser:" + user_pw, "/v1")}}),
       {"[HTTP 401] Failed to fetch OpenAI models: refused GET /v1/models"}},
      {"saved MCP server, bearer token and custom header quoted", fetch("list_mcp_server_tools", {{"id", mcp}}),
       {"HTTP status 500"}},
      {"saved MCP server, its key quoted in JSON", fetch("list_mcp_server_tools", {{"id", mcp_json}}),
       {"HTTP status 500", "\"X-Api-Key\":\"[redacted]\""}},
      {"MCP test, user-info quoted", fetch("test_mcp_connection", {{"endpoint", quoting.with_userinfo("m:" + user_pw, "/mcp")}}),
       {"HTTP status 500"}},
      {"MCP test, a '/' in the password", fetch("test_mcp_connection", {{"endpoint", quoting.with_userinfo("m:" + odd_pw_2, "/mcp")}}),
       {"http://***@127.0.0.1:"}},
      {"upper-case scheme", fetch("fetch_anthropic_models", {{"apiKey", key}, {"baseUrl", "HTTP://u:" + scheme_pw + "@127.0.0.1:1/v1"}}),
       {"invalid URL: HTTP://***@127.0.0.1:1"}},
      {"mixed-case scheme", fetch("fetch_anthropic_models", {{"apiKey", key}, {"baseUrl", "Http://u:" + scheme_pw + "@127.0.0.1:1/v1"}}),
       {"invalid URL: Http://***@127.0.0.1:1"}},
      {"another scheme", fetch("fetch_anthropic_models", {{"apiKey", key}, {"baseUrl", "ftp://u:" + scheme_pw + "@127.0.0.1:1/v1"}}),
       {"invalid URL: ftp://***@127.0.0.1:1"}},
      {"a blank in the password", fetch("fetch_openai_models", {{"apiKey", key}, {"baseUrl", quoting.with_userinfo("u:" + odd_pw_1, "/v1")}}),
       {"127.0.0.1"}},
      {"a '?' in the password", fetch("fetch_openai_models", {{"apiKey", key}, {"baseUrl", quoting.with_userinfo("u:" + odd_pw_3, "/v1")}}),
       {"127.0.0.1"}},
      {"a '#' in the password", fetch("fetch_openai_models", {{"apiKey", key}, {"baseUrl", quoting.with_userinfo("u:" + odd_pw_4, "/v1")}}),
       {"127.0.0.1"}},
      {"chat turn, a blank in the password of the base URL",
       [&] { return turn_error(quoting.with_userinfo("u:" + odd_pw_1, "/v1"), "Third"); }, {"127.0.0.1"}},
      {"chat turn, a '/' in the password of the base URL",
       [&] { return turn_error(quoting.with_userinfo("u:" + odd_pw_2, "/v1"), "Fourth"); }, {"127.0.0.1"}},
      {"token refresh, the form quoted", fetch("list_mcp_server_tools", {{"id", signed_in}}),
       {"OAuth token refresh failed: 500 Internal Server Error: refused POST /token (/token)\n"
        "grant_type=refresh_token&refresh_token=[redacted]&resource="}},
  };
  for (const auto& c : cases) {
    const std::string text = c.shown();
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << text;
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
  }

  std::string events_text;
  for (const auto& e : events->events()) events_text += e.name + " " + e.data.dump() + "\n";
  std::string stored;
  for (const auto& e : fs::recursive_directory_iterator(b.app_data()))
    if (e.is_regular_file()) stored += file_bytes(e.path());
  const std::string console = b.log_output();
  EXPECT_NE(console.find("Testing HTTP MCP connection to: http://***@127.0.0.1:"), std::string::npos) << console;
  for (const auto& s : secrets) {
    EXPECT_EQ(events_text.find(s), std::string::npos) << "an event shows " << s;
    EXPECT_EQ(stored.find(s), std::string::npos) << "a stored file shows " << s;
    EXPECT_EQ(console.find(s), std::string::npos) << "standard error shows " << s;
  }
}

}  // namespace
}  // namespace qm::library_test
