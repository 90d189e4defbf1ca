// What a provider's failure reads as: the status and the provider's own words for every error
// body shape, and never a key the provider echoed back, in the error or in the log.

#include <gtest/gtest.h>

#include "agent-core/agent/items.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/wire.h"
#include "platform/secrets/registry.h"
#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/support/log_capture.h"

namespace qm::providers::testing {
namespace {

TEST(ProviderFailureText, NamesTheStatusAndTheProvidersOwnMessageInEveryShape) {
  const std::string long_line(1000, 'x');
  struct Row {
    const char* label;
    long status;
    std::string body;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"OpenAI style", 500, R"({"error":{"message":"upstream exploded","type":"server_error"}})",
       "Provider answered 500: upstream exploded"},
      {"Anthropic", 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Provider answered 529: Overloaded"},
      {"Gemini", 500, R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})",
       "Provider answered 500: Internal error encountered."},
      {"Gemini stream list", 400, R"([{"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}}])",
       "Provider answered 400: API key not valid."},
      {"Ollama", 404, R"({"error":"model \"x\" not found"})", "Provider answered 404: model \"x\" not found"},
      {"top-level message", 401, R"({"id":"e1","message":"invalid api token"})", "Provider answered 401: invalid api token"},
      {"JSON without a message", 502, R"({"status":"bad"})", "Provider answered 502: {\"status\":\"bad\"}"},
      {"HTML page", 502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n</html>",
       "Provider answered 502: <html>"},
      {"plain text, first line", 503, "  upstream connect error\nreset reason: overflow", "Provider answered 503: upstream connect error"},
      {"empty body", 500, " \n", "Provider answered 500 with an empty body"},
      {"long line cut", 500, long_line, "Provider answered 500: " + std::string(300, 'x') + "…"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(provider_failure_text(r.status, r.body), r.text);
  }
}

TEST(ProviderFailureText, ACutNeverSplitsACharacter) {
  std::string body = std::string(299, 'a') + "é and more";
  std::string text = provider_failure_text(500, body);
  EXPECT_EQ(text, "Provider answered 500: " + std::string(299, 'a') + "…");
}

// A 401 that prints the refused key back, whole and with its middle elided, as OpenAI does.
TEST(ProviderKeys, AnEchoedKeyLeavesNeitherTheErrorNorTheLog) {
  qm::log::forget_secrets();
  const std::string key = "sk-proj-Zq8m3Kd92LxQv7Tn5Rb1Wc4Yh6Ju0Pa";
  FakeProvider server;
  Reply r;
  r.status = 401;
  r.content_type = "application/json";
  r.pieces = {R"({"error":{"message":"Incorrect API key provided: )" + key + R"(. Also seen as sk-proj-Zq8m***********************6Ju0Pa.","code":"invalid_api_key"}})"};
  server.reply(r);
  test::LogCapture log;
  auto client = build_openai_client(server.base_url() + "/v1", key, build_http_client());
  ASSERT_TRUE(client);
  auto model = std::make_shared<OpenAiCompatModel>(*client, "m");
  auto result = model->stream(common_request(), {}).get();
  ASSERT_FALSE(result);
  const agent::AgentStreamError shown = agent::AgentStreamError::from(result.error());
  qm::log::error("test", "{}", shown.display());

  for (const std::string& text : {result.error().message, result.error().body, shown.display(), log.text()}) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("Zq8m3Kd9"), std::string::npos) << text;
  }
  // The provider's own elided form shows a few characters at each end, no key: it stays as the
  // provider wrote it.
  EXPECT_EQ(result.error().message.rfind("Provider answered 401: Incorrect API key provided: [redacted]. Also seen as "
                                         "sk-proj-Zq8m***********************6Ju0Pa.",
                                         0),
            0u)
      << result.error().message;
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + key) << "the provider still gets the real key";
  qm::log::forget_secrets();
}

// A known secret is masked whole, or cut by a limit when most of it shows; a few of its
// characters beside a mark are no key and stay.
TEST(Secrets, AKnownSecretIsMaskedWholeOrWhenMostOfItShows) {
  qm::log::forget_secrets();
  qm::log::remember_secret("short");  // too short to remember: ordinary words would go
  qm::log::remember_secret("AKIA1234567890SECRET");
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"key AKIA1234567890SECRET here", "key [redacted] here"},
      {"head AKIA1234567890S... tail ...234567890SECRET", "head [redacted]... tail ...[redacted]"},
      {"head AKIA1234... tail ...0SECRET", "head AKIA1234... tail ...0SECRET"},
      {"seven AKIA123 stays", "seven AKIA123 stays"},
      {"short words stay short", "short words stay short"},
      {"twice AKIA1234567890SECRETAKIA1234567890SECRET", "twice [redacted]"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(qm::log::redact_secrets(r.in), r.out) << r.in;
  const std::string_view extra[] = {"turn-only-token-123"};
  EXPECT_EQ(qm::log::redact_secrets("sent turn-only-token-123", extra), "sent [redacted]");
  EXPECT_EQ(qm::log::redact_secrets("sent turn-only-token-123"), "sent turn-only-token-123");
  qm::log::forget_secrets();
}

}  // namespace
}  // namespace qm::providers::testing
