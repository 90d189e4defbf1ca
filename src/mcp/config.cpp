/*
 * Reads, converts and writes MCP server settings, and moves their secret values between sealed,
 * masked and plain form. Settings sent by the interface pass through to_mcp_config, then
 * seal_secrets replaces masks with the stored values and seals the rest before
 * serialize_mcp_config writes the text. On the way back parse_mcp_config reads the row and
 * open_secrets makes its values usable; a connection test uses unmask_secrets instead. The
 * remaining helpers build log texts, and the Read specializations at the end turn enumeration
 * texts into values for the strict reader.
 */
#include "src/mcp/config.h"

#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/redact.h"
#include "src/db/catalog/secret_mask.h"
#include "src/mcp/log_targets.h"
#include "src/services/logger.h"
#include "src/services/sealed_text.h"
#include "platform/secrets/registry.h"

namespace qm::mcp {

std::string_view transport_text(McpTransport t) { return t == McpTransport::Stdio ? "stdio" : "http"; }

std::string_view auth_type_text(McpAuthType a) {
  switch (a) {
    case McpAuthType::Bearer: return "bearer";
    case McpAuthType::OAuth: return "oauth";
    case McpAuthType::None: break;
  }
  return "none";
}

// Only the server URL and is_authorized must be present; the other four may be missing and then
// stay empty.
OAuthMetadata OAuthMetadata::read_json(json::Record& r) {
  OAuthMetadata m;
  m.authorization_server_url = r.req<std::string>("authorization_server_url");
  m.client_id = r.opt<std::string>("client_id");
  m.scopes = r.opt<std::vector<std::string>>("scopes");
  m.token_expires_at = r.opt<std::int64_t>("token_expires_at");
  m.token_endpoint = r.opt<std::string>("token_endpoint");
  m.is_authorized = r.req<bool>("is_authorized");
  return m;
}

namespace {

// The members after the transport, which the stored config and the one the window sends share
// by name and order; only the auth type and the OAuth metadata differ in type.
template <class Config>
void read_launch_members(Config& c, json::Record& r) {
  // The type to read comes from the member itself: auth_type is read as McpAuthType for the stored
  // config and as plain text for the one the window sends, so one list of keys serves both.
  auto read = [&r](auto& member, std::string_view key) {
    member = r.opt<typename std::remove_reference_t<decltype(member)>::value_type>(key);
  };
  read(c.command, "command");
  read(c.args, "args");
  read(c.env, "env");
  read(c.cwd, "cwd");
  read(c.auth_type, "auth_type");
  read(c.oauth_metadata, "oauth_metadata");
  read(c.headers, "headers");
  read(c.tool_call_timeout_secs, "tool_call_timeout_secs");
  read(c.reset_timeout_on_progress, "reset_timeout_on_progress");
  read(c.max_tool_call_duration_secs, "max_tool_call_duration_secs");
  read(c.trust_annotations, "trust_annotations");
  read(c.prefer_2026_protocol, "prefer_2026_protocol");
}

}  // namespace

McpConfig McpConfig::read_json(json::Record& r) {
  McpConfig c;
  c.transport = r.req<McpTransport>("transport");
  read_launch_members(c, r);
  return c;
}

McpServerConfig McpServerConfig::read_json(json::Record& r) {
  McpServerConfig c;
  // The transport is taken as plain text, so an unknown word passes here and is settled in
  // to_mcp_config; the stored form reads it as an enumeration.
  c.transport = r.req<std::string>("transport");
  read_launch_members(c, r);
  return c;
}

McpConfig to_mcp_config(McpServerConfig s) {
  McpConfig c;
  c.transport = s.transport == "stdio" ? McpTransport::Stdio : McpTransport::Http;
  c.command = std::move(s.command);
  c.args = std::move(s.args);
  c.env = std::move(s.env);
  c.cwd = std::move(s.cwd);
  // An absent auth type stays absent rather than becoming None, so the stored text then has no
  // auth_type key at all.
  if (s.auth_type) {
    c.auth_type = *s.auth_type == "oauth"    ? McpAuthType::OAuth
                  : *s.auth_type == "bearer" ? McpAuthType::Bearer
                                             : McpAuthType::None;
  }
  c.oauth_metadata = std::move(s.oauth_metadata);
  c.headers = std::move(s.headers);
  c.tool_call_timeout_secs = s.tool_call_timeout_secs;
  c.reset_timeout_on_progress = s.reset_timeout_on_progress;
  c.max_tool_call_duration_secs = s.max_tool_call_duration_secs;
  c.trust_annotations = s.trust_annotations;
  c.prefer_2026_protocol = s.prefer_2026_protocol;
  return c;
}

std::string serialize_mcp_config(const McpConfig& c) {
  // An ordered object keeps keys in the order they are assigned, so the order of the lines below
  // is the order in the stored text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["transport"] = transport_text(c.transport);
  if (c.command) j["command"] = *c.command;
  if (c.args) j["args"] = *c.args;
  if (c.env) j["env"] = *c.env;
  if (c.cwd) j["cwd"] = *c.cwd;
  if (c.auth_type) j["auth_type"] = auth_type_text(*c.auth_type);
  if (c.oauth_metadata) {
    const auto& m = *c.oauth_metadata;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["authorization_server_url"] = m.authorization_server_url;
    if (m.client_id) o["client_id"] = *m.client_id;
    if (m.scopes) o["scopes"] = *m.scopes;
    if (m.token_expires_at) o["token_expires_at"] = *m.token_expires_at;
    if (m.token_endpoint) o["token_endpoint"] = *m.token_endpoint;
    // Written even when false, because OAuthMetadata::read_json requires the key.
    o["is_authorized"] = m.is_authorized;
    j["oauth_metadata"] = std::move(o);
  }
  if (c.headers) j["headers"] = *c.headers;
  if (c.tool_call_timeout_secs) j["tool_call_timeout_secs"] = *c.tool_call_timeout_secs;
  if (c.reset_timeout_on_progress) j["reset_timeout_on_progress"] = *c.reset_timeout_on_progress;
  if (c.max_tool_call_duration_secs) j["max_tool_call_duration_secs"] = *c.max_tool_call_duration_secs;
  if (c.trust_annotations) j["trust_annotations"] = *c.trust_annotations;
  if (c.prefer_2026_protocol) j["prefer_2026_protocol"] = *c.prefer_2026_protocol;
  return j.dump();
}

McpConfig read_mcp_config(std::string_view text) { return json::read_text<McpConfig>(text); }

namespace {

// The reader quotes offending string values ("invalid type: string \"...\""); a mistyped
// member can hold a token or header value, so quoted values never reach the log.
std::string without_quoted_values(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    // A backslash skips the character after it, so an escaped quote does not end the value: in
    // "a\"b" the scan runs on to the quote after b.
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    out += "\"<redacted>\"";
    // The loop's own step then passes the closing quote. If the quote is never closed, j is at or
    // past the end and the rest of the text is dropped rather than shown.
    i = j;
  }
  return out;
}

}  // namespace

// A caller cannot tell a row without a config from one that failed to read; both give nothing, and
// only the second leaves a log line.
std::optional<McpConfig> parse_mcp_config(const catalog::ToolRecord& tool) {
  if (!tool.config) return std::nullopt;
  try {
    return read_mcp_config(*tool.config);
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, "Failed to parse MCP config for tool '{}' (id={}): {}", tool.name, tool.id,
               without_quoted_values(e.what()));
    return std::nullopt;
  }
}

namespace {

// The stored value a sent value stands for: the one under the same name, when the sent value
// is the mask a reply shows for it.
const std::string* masked_stored(const std::optional<StringMap>& stored, const std::string& name,
                                 const std::string& sent) {
  if (!stored) return nullptr;
  auto it = stored->find(name);
  // The mask is computed from the stored value, sealed or not, and compared in full. A renamed
  // entry finds no stored value, so a mask sent under a new name counts as new text.
  if (it == stored->end() || sent != catalog::mask_stored_secret(it->second)) return nullptr;
  return &it->second;
}

// Resolves masks first and seals second. A name missing from the sent map is not carried over from
// the stored one, which is how an entry gets deleted.
void seal_map(std::optional<StringMap>& m, const std::optional<StringMap>& stored) {
  if (!m) return;
  for (auto& [name, value] : *m) {
    if (const std::string* kept = masked_stored(stored, name, value)) {
      // Without this step the mask itself would be sealed and the real secret lost.
      value = *kept;
      // A sealed value stays as it is; one stored before sealing existed is sealed now.
      if (services::is_sealed(value)) continue;
    }
    auto sealed = services::seal_text(value);
    // Entries handled before the failing one have already been replaced, so after the throw the
    // map is a mix of new and old values.
    if (!sealed) throw std::runtime_error("Failed to encrypt MCP server secret: " + sealed.error());
    value = std::move(*sealed);
  }
}

// Opens sealed values in place. `sealed_of` gives the sealed text a value stands for, or null
// to keep the value as it was sent; a value that cannot be opened is left out.
template <class SealedOf>
void open_sealed(std::optional<StringMap>& m, std::string_view server, std::string_view what, SealedOf sealed_of) {
  if (!m) return;
  // The step is taken by hand in each branch, because erase already returns the entry after the
  // removed one.
  for (auto it = m->begin(); it != m->end();) {
    const std::string* sealed = sealed_of(it->first, it->second);
    if (!sealed) {
      ++it;
      continue;
    }
    // The sealed text may be the map's own value, as it is for open_map, so it is opened into a
    // separate result before the entry is overwritten.
    auto plain = services::unseal_text(*sealed);
    if (!plain) {
      log::warn(kManagerTarget, "⚠️ Could not decrypt {} '{}' of MCP server '{}'; left out", what, it->first,
                server);
      it = m->erase(it);
      continue;
    }
    // Every value is sealed alike, but only a credential's is a secret: "production", a folder
    // or an address is shown as written wherever it comes back.
    if (log::is_credential_name(it->first)) log::remember_secret(*plain);
    it->second = std::move(*plain);
    ++it;
  }
}

void unmask_map(std::optional<StringMap>& m, const std::optional<StringMap>& stored, std::string_view server,
                std::string_view what) {
  // A value that is not the stored mask yields null here and so stays as the user typed it.
  open_sealed(m, server, what,
              [&](const std::string& name, const std::string& sent) { return masked_stored(stored, name, sent); });
}

// Each value stands for itself, so all of them go through unsealing; there is no mask to compare
// with.
void open_map(std::optional<StringMap>& m, std::string_view server, std::string_view what) {
  open_sealed(m, server, what, [](const std::string&, const std::string& value) { return &value; });
}

// JSON escaping keeps quotes and line breaks inside a value from breaking up the log line.
std::string quote(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

// Without a stored config every value counts as new and is sealed, even if it looks like a mask.
void seal_secrets(McpConfig& c, const std::optional<McpConfig>& stored) {
  seal_map(c.env, stored ? stored->env : std::nullopt);
  seal_map(c.headers, stored ? stored->headers : std::nullopt);
}

void unmask_secrets(McpConfig& c, const McpConfig& stored, std::string_view server_name) {
  unmask_map(c.env, stored.env, server_name, "environment variable");
  unmask_map(c.headers, stored.headers, server_name, "header");
}

void open_secrets(McpConfig& c, std::string_view server_name) {
  open_map(c.env, server_name, "environment variable");
  open_map(c.headers, server_name, "header");
}

std::string quoted_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += quote(v[i]);
  }
  return out + "]";
}

// An empty map gives "[]", not "none", so the log tells the two apart. Names come out sorted,
// since the map is ordered by key.
std::string names_for_log(const std::optional<StringMap>& m) {
  if (!m) return "none";
  std::vector<std::string> names;
  for (const auto& [k, _] : *m) names.push_back(k);
  return quoted_list(names);
}

std::string debug_form(const std::optional<std::string>& s) {
  return s ? "Some(" + quote(*s) + ")" : "None";
}

std::string debug_form(const std::optional<std::vector<std::string>>& v) {
  return v ? "Some(" + quoted_list(*v) + ")" : "None";
}

std::string redact_command(std::string_view text) { return review::redact_secrets(text); }

}  // namespace qm::mcp

namespace qm::json {

namespace {
// Returns the position of the matching name in the list. Besides what read_variant takes, it
// accepts an object with one key and a null value: {"stdio": null} against http, stdio gives 1. An
// object whose key is not listed falls through to read_variant.
std::size_t read_unit_variant(const Value& v, std::initializer_list<std::string_view> names) {
  const auto& j = v.json();
  if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    std::size_t i = 0;
    for (auto n : names) {
      if (j.begin().key() == n) return i;
      ++i;
    }
  }
  return read_variant(v, names);
}
}  // namespace

mcp::McpTransport Read<mcp::McpTransport>::read(const Value& v) {
  // The 1 is the place of "stdio" in this list, so list and comparison must change together.
  return read_unit_variant(v, {"http", "stdio"}) == 1 ? mcp::McpTransport::Stdio : mcp::McpTransport::Http;
}

mcp::McpAuthType Read<mcp::McpAuthType>::read(const Value& v) {
  // The case numbers follow the order of the list; the default stands for position 0, "none".
  switch (read_unit_variant(v, {"none", "bearer", "oauth"})) {
    case 1: return mcp::McpAuthType::Bearer;
    case 2: return mcp::McpAuthType::OAuth;
    default: return mcp::McpAuthType::None;
  }
}

}  // namespace qm::json
