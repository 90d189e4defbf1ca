#pragma once
// An MCP server's settings: the stored record (`McpConfig`, the JSON text of the server row's
// `config` column), the interface's record (`McpServerConfig`, the `config` argument of the
// create, update and test commands), their conversion and the one writer of the stored text.
//
// The values of `env` and `headers` are secrets: the stored text holds them sealed under the
// master key (src/services/sealed_text.h), replies show them masked, and only the connection
// code opens them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"
#include "src/db/catalog/records.h"

namespace qm::mcp {

enum class McpTransport { Http, Stdio };
enum class McpAuthType { None, Bearer, OAuth };

std::string_view transport_text(McpTransport t);  // "http", "stdio"
std::string_view auth_type_text(McpAuthType a);   // "none", "bearer", "oauth"

// The OAuth state of a server; the interface sends the same six fields.
struct OAuthMetadata {
  static constexpr std::string_view json_name = "OAuthMetadata";
  std::string authorization_server_url;
  std::optional<std::string> client_id;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::string> token_endpoint;
  bool is_authorized = false;

  static OAuthMetadata read_json(json::Record& r);
  bool operator==(const OAuthMetadata&) const = default;
};
using OAuthMetadataDto = OAuthMetadata;

using StringMap = std::map<std::string, std::string>;

struct McpConfig {
  static constexpr std::string_view json_name = "McpConfig";
  McpTransport transport = McpTransport::Http;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<StringMap> env;
  std::optional<std::string> cwd;
  std::optional<McpAuthType> auth_type;
  std::optional<OAuthMetadata> oauth_metadata;
  std::optional<StringMap> headers;
  std::optional<std::uint64_t> tool_call_timeout_secs;
  std::optional<bool> reset_timeout_on_progress;
  std::optional<std::uint64_t> max_tool_call_duration_secs;
  std::optional<bool> trust_annotations;
  std::optional<bool> prefer_2026_protocol;

  static McpConfig read_json(json::Record& r);
  bool operator==(const McpConfig&) const = default;
};

struct McpServerConfig {
  static constexpr std::string_view json_name = "McpServerConfig";
  std::string transport;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<StringMap> env;
  std::optional<std::string> cwd;
  std::optional<std::string> auth_type;
  std::optional<OAuthMetadataDto> oauth_metadata;
  std::optional<StringMap> headers;
  std::optional<std::uint64_t> tool_call_timeout_secs;
  std::optional<bool> reset_timeout_on_progress;
  std::optional<std::uint64_t> max_tool_call_duration_secs;
  std::optional<bool> trust_annotations;
  std::optional<bool> prefer_2026_protocol;

  static McpServerConfig read_json(json::Record& r);
};

// Transport "stdio" exactly gives Stdio, anything else Http; auth type "oauth" and "bearer"
// kept, any other text "none"; everything else copied.
McpConfig to_mcp_config(McpServerConfig c);

// The compact stored text: keys in field order, absent values left out.
std::string serialize_mcp_config(const McpConfig& c);

// Reads a stored text (strict: a repeated key, a wrong type or an unknown enumeration text
// throws json::Error).
McpConfig read_mcp_config(std::string_view text);

// The row's configuration, or none: a row without one, or one whose text does not read (one
// error line names the tool and its id, never the text or a quoted value).
std::optional<McpConfig> parse_mcp_config(const catalog::ToolRecord& tool);

// ---- secrets ---------------------------------------------------------------------------------

// A value the page sends back is "the stored one" when it is exactly the mask a reply shows for
// the value stored under the same name (catalog::mask_stored_secret).
//
// Seals every `env` and `headers` value for storing; a masked value keeps the stored (sealed)
// value as it is. Throws std::runtime_error when sealing fails.
void seal_secrets(McpConfig& c, const std::optional<McpConfig>& stored);

// For a configuration used as sent (a connection test): every masked `env` and `headers` value
// becomes the stored value, opened; one that cannot be opened is dropped with a warning that
// names only the variable or header.
void unmask_secrets(McpConfig& c, const McpConfig& stored, std::string_view server_name);

// Opens every sealed value for use (connecting, testing). A value that cannot be opened is
// dropped with a warning that names only the variable or header.
void open_secrets(McpConfig& c, std::string_view server_name);

// The names of a map, as the log lines list them: ["A", "B"], or "none" without a map.
std::string names_for_log(const std::optional<StringMap>& m);
// An optional text or list in the log lines' debug form: None, Some("x"), Some(["a", "b"]).
std::string debug_form(const std::optional<std::string>& s);
std::string debug_form(const std::optional<std::vector<std::string>>& v);
std::string quoted_list(const std::vector<std::string>& v);  // ["a", "b"]

// A command line as log lines may show it: secret-looking options, assignments and bearer
// credentials redacted.
std::string redact_command(std::string_view text);

}  // namespace qm::mcp

namespace qm::json {
template <>
struct Read<mcp::McpTransport> {
  static mcp::McpTransport read(const Value& v);
};
template <>
struct Read<mcp::McpAuthType> {
  static mcp::McpAuthType read(const Value& v);
};
}  // namespace qm::json
