// MCP server settings: the stored record's strict reader and writer, the interface's record and
// its conversion, the log line of an unreadable row, and the sealing of env and header values.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "src/db/catalog/secret_mask.h"
#include "src/mcp/config.h"
#include "src/services/master_key.h"
#include "src/services/sealed_text.h"
#include "tests/support/log_capture.h"

namespace qm::mcp {
namespace {

// The name is derived from the id, so a test can rebuild the expected log line from the id alone.
// A `config` of nullopt stands for a row that holds no settings text at all, which is a different
// case from unreadable text.
catalog::ToolRecord row(std::string id, std::optional<std::string> config) {
  catalog::ToolRecord t;
  t.id = std::move(id);
  t.name = "srv-" + t.id;
  t.type = "mcp";
  t.config = std::move(config);
  return t;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Returning a number rather than a yes or no lets a test notice a line that was
// logged twice.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Stored text: whether it reads, and what the writer gives back for it (empty: the same text).
TEST(McpConfigRecord, StoredTextTable) {
  // An empty `written` demands that the text comes back byte for byte, so such a row must already
  // list its keys in the writer's order and hold no null or unknown key.
  struct Case {
    const char* text;
    bool reads;
    const char* written = "";
  };
  // Names are matched exactly: "HTTP" and "Bearer" are refused, while "bearer" reads. A null
  // optional counts as absent and is not written back, yet a timeout of 0, an empty `args` and a
  // false flag are real values and survive. Unknown keys are dropped (`url` and `extra` leave just
  // the transport), and a repeated key is an error. In the last row `trust_annotations` comes
  // first in the input but after `args` in the output, because the writer keeps its own order.
  const Case cases[] = {
      {R"({"transport":"stdio","command":"npx srv"})", true},
      {R"({"transport":"http"})", true},
      {R"({"transport":{"stdio":null},"command":"x"})", true, R"({"transport":"stdio","command":"x"})"},
      {R"({"transport":"HTTP"})", false},
      {R"({"command":"x"})", false},
      {R"({"transport":"http","auth_type":"Bearer"})", false},
      {R"({"transport":"http","auth_type":"bearer"})", true},
      {R"({"transport":"http","tool_call_timeout_secs":null})", true, R"({"transport":"http"})"},
      {R"({"transport":"http","tool_call_timeout_secs":0})", true},
      {R"({"transport":"http","tool_call_timeout_secs":-1})", false},
      {R"({"transport":"http","tool_call_timeout_secs":1.5})", false},
      {R"({"transport":"http","tool_call_timeout_secs":"30"})", false},
      {R"({"transport":"http","oauth_metadata":{"authorization_server_url":"https://a"}})", false},
      {R"({"transport":"http","oauth_metadata":{"is_authorized":true}})", false},
      {R"({"transport":"http","oauth_metadata":{"is_authorized":false,"token_expires_at":-5,"authorization_server_url":"https://a"}})",
       true, R"({"transport":"http","oauth_metadata":{"authorization_server_url":"https://a","token_expires_at":-5,"is_authorized":false}})"},
      {R"({"transport":"http","url":"http://x","extra":[1]})", true, R"({"transport":"http"})"},
      {R"({"transport":"http","transport":"stdio"})", false},
      {R"({"transport":"stdio","env":{"A":1}})", false},
      {R"({"trust_annotations":true,"transport":"stdio","prefer_2026_protocol":false,"args":[]})", true,
       R"({"transport":"stdio","args":[],"trust_annotations":true,"prefer_2026_protocol":false})"},
  };
  for (const auto& c : cases) {
    // Stays empty when the reader throws, which turns a refusal into a value the table can
    // compare. Only json::Error means refusal here; an exception of another kind ends the test as
    // a failure.
    std::optional<McpConfig> got;
    try {
      got = read_mcp_config(c.text);
    } catch (const json::Error&) {
    }
    EXPECT_EQ(got.has_value(), c.reads) << c.text;
    if (!got) continue;
    // The comparison is between texts, not parsed trees, so it also pins key order and the absence
    // of null members.
    std::string expect = *c.written ? c.written : c.text;
    EXPECT_EQ(serialize_mcp_config(*got), expect) << c.text;
  }
}

TEST(McpConfigRecord, ReadingErrorsNameTheKey) {
  // Text that reads without an error yields "<read>", which holds none of the expected phrases, so
  // a reader that became too lenient fails the checks below.
  auto message = [](const char* text) {
    try {
      read_mcp_config(text);
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
    return std::string("<read>");
  };
  EXPECT_NE(message(R"({"command":"x"})").find("missing field `transport`"), std::string::npos);
  // Both values belong to a known key and are valid strings, so the repetition is the one thing
  // left to object to.
  EXPECT_NE(message(R"({"transport":"http","cwd":"a","cwd":"b"})").find("duplicate field `cwd`"), std::string::npos);
  // `is_authorized` is required only within `oauth_metadata`; the stored-text table reads records
  // that have no such object at all.
  EXPECT_NE(message(R"({"transport":"http","oauth_metadata":{"authorization_server_url":"a"}})")
                .find("missing field `is_authorized`"),
            std::string::npos);
}

// The interface's record: what reads, and the stored text after conversion.
TEST(McpConfigRecord, ServerConfigConversionTable) {
  struct Case {
    const char* given;
    const char* stored;  // nullptr: the record is refused
  };
  // Transport and auth type are plain strings here, and conversion maps an unrecognized one to a
  // default: "STDIO" is stored as "http" with its command kept, and "Bearer" or "" as "none". A
  // null auth type is different: it stays absent instead of becoming "none". Leniency ends there,
  // since a missing or null transport, a negative or fractional number, a non-string variable and
  // incomplete OAuth metadata are all refused.
  const Case cases[] = {
      {R"({"transport":"STDIO","command":"x"})", R"({"transport":"http","command":"x"})"},
      {R"({"transport":"stdio","command":"x"})", R"({"transport":"stdio","command":"x"})"},
      {R"({"transport":"","auth_type":"Bearer"})", R"({"transport":"http","auth_type":"none"})"},
      {R"({"transport":"http","auth_type":""})", R"({"transport":"http","auth_type":"none"})"},
      {R"({"transport":"http","auth_type":"bearer"})", R"({"transport":"http","auth_type":"bearer"})"},
      {R"({"transport":"http","auth_type":"oauth"})", R"({"transport":"http","auth_type":"oauth"})"},
      {R"({"transport":"http","auth_type":null,"cwd":null})", R"({"transport":"http"})"},
      {R"({"transport":"http","tool_call_timeout_secs":0})", R"({"transport":"http","tool_call_timeout_secs":0})"},
      {R"({"transport":"http","tool_call_timeout_secs":-1})", nullptr},
      {R"({"transport":"http","max_tool_call_duration_secs":1.5})", nullptr},
      {R"({"transport":"stdio","env":{"A":5}})", nullptr},
      {R"({"transport":"http","oauth_metadata":{"authorization_server_url":"a"}})", nullptr},
      {R"({"command":"x"})", nullptr},
      {R"({"transport":null})", nullptr},
      {R"({"transport":"http","unknown":{"deep":true}})", R"({"transport":"http"})"},
  };
  for (const auto& c : cases) {
    std::optional<McpServerConfig> got;
    try {
      got = json::read<McpServerConfig>(nlohmann::json::parse(c.given));
    } catch (const json::Error&) {
    }
    // This has to be a fatal check: past it, a record that was read is known to have a non-null
    // `stored`, which the text comparison below relies on.
    ASSERT_EQ(got.has_value(), c.stored != nullptr) << c.given;
    if (got) {
      EXPECT_EQ(serialize_mcp_config(to_mcp_config(*got)), c.stored) << c.given;
    }
  }
}

// A row without settings is an ordinary state, so it gives no config and no log line. The other
// failing rows each give exactly one line, naming the tool but not quoting its settings.
TEST(McpConfigRecord, UnreadableRowsAreLoggedWithoutTheirText) {
  struct Case {
    const char* id;
    std::optional<std::string> config;
    bool parsed;
    bool logged;
  };
  // The marked values sit exactly where the type is wrong: an array given as `command`, an object
  // given as `cwd`. An error message that quoted the offending value would therefore carry the
  // marker into the log.
  const Case cases[] = {
      {"none", std::nullopt, false, false},
      {"broken", std::string("{\"transport\": \"stdio\", "), false, true},
      {"array", std::string("[1, 2]"), false, true},
      {"mistyped", std::string(R"({"transport":"stdio","command":["sk-live-SECRET-123"]})"), false, true},
      {"secret", std::string(R"({"transport":"stdio","cwd":{"token":"sk-live-SECRET-456"}})"), false, true},
      {"good", std::string(R"({"transport": "stdio", "command": "npx", "trust_annotations": true})"), true, false},
  };
  test::LogCapture logs;
  for (const auto& c : cases) {
    // One capture serves all rows, so what earlier rows logged is taken out first and `added`
    // belongs to this row.
    logs.take();
    auto got = parse_mcp_config(row(c.id, c.config));
    auto added = logs.text();
    EXPECT_EQ(got.has_value(), c.parsed) << c.id;
    std::string line = "Failed to parse MCP config for tool 'srv-" + std::string(c.id) + "' (id=" + c.id + "): ";
    EXPECT_EQ(count(added, line), c.logged ? 1u : 0u) << c.id << ": " << added;
    // The whole captured text is searched, not just the expected line, so a second message that
    // quoted the settings would be caught too.
    EXPECT_EQ(added.find("SECRET"), std::string::npos) << added;
  }
}

class Sealing : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The variable is set ahead of the key's
  // initialization so that it is already in place when the key is looked up; sealing and unsealing
  // in the tests come after both.
  static void SetUpTestSuite() {
    ::setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    services::init_encryption_key();
  }
  // "<no>" replaces a text that cannot be unsealed, so a failure shows up as a readable mismatch
  // instead of an exception.
  static std::string plain_of(const std::string& sealed) { return services::unseal_text(sealed).value_or("<no>"); }
};

// Follows values from typed to stored to shown: sealing changes the config in place, the writer
// puts the sealed text into the record, and masking works on that stored record.
TEST_F(Sealing, StoredTextHoldsNoValueAndRepliesShowOnlyMasks) {
  McpConfig c;
  c.transport = McpTransport::Stdio;
  c.command = "srv";
  c.env = StringMap{{"API_KEY", "sk-abcdefghijklmnop1234"}, {"SHORT", "hunter2"}};
  c.headers = StringMap{{"X-Token", "header-value-secret"}};
  // There is no earlier config, so every value is taken as newly typed.
  seal_secrets(c, std::nullopt);
  const std::string text = serialize_mcp_config(c);
  for (const char* secret : {"sk-abcdefghijklmnop1234", "hunter2", "header-value-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  // Absence from the text alone would also hold if the values had been lost; unsealing shows that
  // they are still there.
  EXPECT_EQ(plain_of(c.env->at("API_KEY")), "sk-abcdefghijklmnop1234");
  EXPECT_EQ(plain_of(c.headers->at("X-Token")), "header-value-secret");

  auto shown = nlohmann::json::parse(catalog::mask_config_secrets(text));
  // The expected mask is that of the clear value, although the stored record holds the sealed one:
  // masking must look through the seal, or the user would see a mask of the sealed text.
  EXPECT_EQ(shown["env"]["API_KEY"], catalog::mask_secret("sk-abcdefghijklmnop1234"));
  // Seven characters come out as eight stars, so a short value reveals neither a part of itself
  // nor its length.
  EXPECT_EQ(shown["env"]["SHORT"], "********");
  EXPECT_EQ(shown["headers"]["X-Token"], catalog::mask_secret("header-value-secret"));
  EXPECT_EQ(shown["command"], "srv");
  // Values stored in clear by an older writer are masked the same way.
  auto legacy = nlohmann::json::parse(catalog::mask_config_secrets(R"({"transport":"stdio","env":{"K":"plain-value-12345678"}})"));
  EXPECT_EQ(legacy["env"]["K"], catalog::mask_secret("plain-value-12345678"));
}

// Covers the round trip of an edit: the interface receives masks and sends them back for values
// the user left alone. Each name is looked up in the stored config, and only a value equal to that
// name's own mask means "unchanged".
TEST_F(Sealing, TheMaskSentBackKeepsTheStoredValueAndANewValueReplacesIt) {
  McpConfig stored;
  stored.transport = McpTransport::Stdio;
  stored.env = StringMap{{"KEEP", "first-secret-value-0001"}, {"CHANGE", "second-secret-value-02"}};
  seal_secrets(stored, std::nullopt);

  McpConfig edited;
  edited.transport = McpTransport::Stdio;
  // KEEP and NEW carry the same mask on purpose. The stored config has KEEP but not NEW, so the
  // name decides between them, not the look of the value.
  edited.env = StringMap{{"KEEP", catalog::mask_secret("first-secret-value-0001")},
                         {"CHANGE", "a-brand-new-value-0003"},
                         {"NEW", catalog::mask_secret("first-secret-value-0001")}};
  seal_secrets(edited, stored);
  EXPECT_EQ(edited.env->at("KEEP"), stored.env->at("KEEP"));  // the very same sealed text
  EXPECT_EQ(plain_of(edited.env->at("CHANGE")), "a-brand-new-value-0003");
  // A mask under a name that had no value is taken as typed: it names no stored secret.
  EXPECT_EQ(plain_of(edited.env->at("NEW")), catalog::mask_secret("first-secret-value-0001"));

  // Opening replaces the sealed values in place. KEEP got its sealed text from the stored config,
  // so this also shows that the copied text can still be opened.
  open_secrets(edited, "srv");
  EXPECT_EQ(edited.env->at("KEEP"), "first-secret-value-0001");
}

TEST(McpCommandLines, SecretsInCommandLinesAreRedacted) {
  struct Case {
    const char* command;
    const char* secret;
  };
  // Three ways a secret can stand in a command line: as the word after a flag, behind an equals
  // sign, and as a bearer token inside a quoted header.
  const Case cases[] = {
      {"npx srv --api-key abc123def456", "abc123def456"},
      {"srv --token=tok-987654321", "tok-987654321"},
      {"srv --header 'Authorization: Bearer zzz-secret-1'", "zzz-secret-1"},
  };
  for (const auto& c : cases) {
    std::string shown = redact_command(c.command);
    EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
    // The first three characters, "npx" or "srv", must survive; otherwise blanking the whole line
    // would pass the check above.
    EXPECT_EQ(shown.substr(0, 3), std::string(c.command).substr(0, 3));
  }
}

}  // namespace
}  // namespace qm::mcp
