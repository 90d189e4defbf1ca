/*
 * Gives the model three tools for MCP servers: one returns a tool's saved definition, one calls a
 * tool and one reads a resource. Each tool object holds a shared constant context and passes its
 * arguments to a run function, which parses them and returns a text or an error text. Calls and
 * resource reads are screened before their server is looked up, and only then is a connection
 * made. The builders at the end return null for a tool whose context is not configured.
 */
#include "src/llm/tools/mcp_tools.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/tools/files/frame.h"
#include "platform/json/capped.h"
#include "platform/json/strict.h"
#include "platform/text/utf8_lossy.h"
#include "src/llm/agent_builder.h"
#include "src/services/logger.h"

namespace qm::llm {
namespace {

using agent::Json;

constexpr std::string_view kSchemaLog = "quillmere_desktop_lib::llm::tools::mcp_schema";
constexpr std::string_view kToolUseLog = "quillmere_desktop_lib::llm::tools::mcp_tool_use";
constexpr std::string_view kResourceLog = "quillmere_desktop_lib::llm::tools::mcp_resource_read";

// Definition files are written by this program and small; a file past this size is no
// definition the model could use, and is cut like any other long one after reading this much.
constexpr std::size_t kDefinitionReadLimit = 1024 * 1024;

// run_mcp_schema unpacks this with a structured binding of two names, so adding a field breaks
// that line and swapping the two would silently exchange server and tool.
struct SchemaArgs {
  static constexpr std::string_view json_name = "McpSchemaArgs";
  std::string server;
  std::string tool;
  static SchemaArgs read_json(qm::json::Record& r) {
    SchemaArgs a;
    a.server = r.req<std::string>("server");
    a.tool = r.req<std::string>("tool");
    return a;
  }
};

struct ToolUseArgs {
  static constexpr std::string_view json_name = "McpToolUseArgs";
  std::string server;
  std::string tool;
  mcp::Json arguments;  // keys in sorted order: the screen walks them so
  static ToolUseArgs read_json(qm::json::Record& r) {
    ToolUseArgs a;
    a.server = r.req<std::string>("server");
    a.tool = r.req<std::string>("tool");
    // A call without `arguments` is accepted and gets a default value, in line with the tool's
    // schema, which requires only server and tool.
    a.arguments = r.opt<mcp::Json>("arguments").value_or(mcp::Json());
    return a;
  }
};

struct ResourceReadArgs {
  static constexpr std::string_view json_name = "McpResourceReadArgs";
  std::string server;
  std::string uri;
  static ResourceReadArgs read_json(qm::json::Record& r) {
    ResourceReadArgs a;
    a.server = r.req<std::string>("server");
    a.uri = r.req<std::string>("uri");
    return a;
  }
};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

void append_resource_line(std::string& out, std::string_view label,
                          const std::vector<std::pair<std::string, std::string>>& items) {
  // An empty list adds no line at all, so a server without resources shows just its tools.
  if (items.empty()) return;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < items.size() && i < kCatalogueResourceLimit; ++i) {
    const auto& [uri, name] = items[i];
    shown.push_back(!name.empty() && name != uri ? name + " <" + uri + ">" : uri);
  }
  out += "    ";
  out += label;
  out += " (read with mcp_resource_read): ";
  out += join(shown, ", ");
  // Counts what was left out: two entries past the limit add ", ...+2 more".
  if (items.size() > kCatalogueResourceLimit) out += fmt::format(", ...+{} more", items.size() - kCatalogueResourceLimit);
  out += '\n';
}

// The request limits a server's settings give a call: without a request limit, none at all.
std::optional<mcp::McpCallLimits> call_limits(const mcp::McpCallLimits& limits) {
  if (!limits.request_timeout) return std::nullopt;
  return limits;
}

std::string seconds_text(const mcp::McpError& e) {
  if (!e.limit) return "0s";
  // The cast drops fractions, so a limit of 1500 ms reads "1s" and one of 900 ms reads "0s".
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(*e.limit).count());
}

// The error side carries two cases: an empty string means that there is no regular file at the
// path, any other text describes a failed read. run_mcp_schema tells them apart by that emptiness,
// so a read error must never be returned with an empty text.
std::expected<std::string, std::string> read_definition(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot open ") + path.string());
  std::string text(kDefinitionReadLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits in normal use, so only bad() signals
  // an error here; gcount() then gives the bytes that were really read.
  if (in.bad()) return std::unexpected(std::string("read error on ") + path.string());
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The description is built from the context and carries the catalogue of servers and tools, while
// the other two tools have a fixed one. The lookup reads a local file and does not use the
// cancellation in the tool context.
class McpSchemaTool final : public agent::Tool {
 public:
  explicit McpSchemaTool(std::shared_ptr<const McpSchemaContext> c) : c_(std::move(c)) {}
  std::string name() const override { return "mcp_schema"; }
  std::string description() const override { return build_mcp_schema_description(*c_); }
  agent::ToolSchema schema() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"server", {{"type", "string"}, {"description", "The MCP server name from the catalog"}}},
                  {"tool", {{"type", "string"}, {"description", "The exact name of the MCP tool"}}}}},
                {"required", {"server", "tool"}}};
  }
  agent::ToolResult call(const Json& args, const agent::ToolContext&) const override {
    auto r = run_mcp_schema(*c_, args);
    if (!r) return std::unexpected(agent::ToolError{r.error()});
    return agent::text_output(std::move(*r));
  }

 private:
  std::shared_ptr<const McpSchemaContext> c_;
};

// Passes the call's cancellation on to the server request. A tool that ran but reported failure
// comes back as a ToolError, just like a refused or unsent call.
class McpToolUseTool final : public agent::Tool {
 public:
  explicit McpToolUseTool(std::shared_ptr<const McpToolUseContext> c) : c_(std::move(c)) {}
  std::string name() const override { return "mcp_tool_use"; }
  std::string description() const override { return std::string(kMcpToolUseDescription); }
  agent::ToolSchema schema() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"server", {{"type", "string"}, {"description", "The MCP server name"}}},
                  {"tool", {{"type", "string"}, {"description", "The exact name of the MCP tool to call"}}},
                  {"arguments",
                   {{"type", "object"},
                    {"description", "The arguments to pass to the tool, as specified in its schema"}}}}},
                {"required", {"server", "tool"}}};
  }
  agent::ToolResult call(const Json& args, const agent::ToolContext& ctx) const override {
    auto r = run_mcp_tool_use(*c_, args, ctx.cancel);
    if (!r) return std::unexpected(agent::ToolError{r.error()});
    return agent::text_output(std::move(*r));
  }

 private:
  std::shared_ptr<const McpToolUseContext> c_;
};

// The URI may be a template that the model filled in, so it is checked by policy and not against
// the list of known resources.
class McpResourceReadTool final : public agent::Tool {
 public:
  explicit McpResourceReadTool(std::shared_ptr<const McpResourceContext> c) : c_(std::move(c)) {}
  std::string name() const override { return "mcp_resource_read"; }
  std::string description() const override { return std::string(kMcpResourceReadDescription); }
  agent::ToolSchema schema() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"server", {{"type", "string"}, {"description", "The MCP server name from the catalog"}}},
                  {"uri",
                   {{"type", "string"},
                    {"description", "The resource URI (a listed URI, or a template with its variables filled in)"}}}}},
                {"required", {"server", "uri"}}};
  }
  agent::ToolResult call(const Json& args, const agent::ToolContext& ctx) const override {
    auto r = run_mcp_resource_read(*c_, args, ctx.cancel);
    if (!r) return std::unexpected(agent::ToolError{r.error()});
    return agent::text_output(std::move(*r));
  }

 private:
  std::shared_ptr<const McpResourceContext> c_;
};

// Gathers the string values at any depth: {"b": "x", "a": ["y", 3]} gives "y", then "x". The
// pointers lead into `value`, which must stay alive and unchanged while they are used.
void collect_strings(const mcp::Json& value, std::vector<const std::string*>& out) {
  if (value.is_string()) {
    out.push_back(&value.get_ref<const std::string&>());
  } else if (value.is_array() || value.is_object()) {
    // An object lists its values in key order: the tree keeps its keys sorted.
    for (const auto& v : value) collect_strings(v, out);
  }
}

// The words are matched anywhere in the lowercased name, so "Run_Query" counts and so does
// "prune", which contains "run". Such a chance match only changes how the arguments are screened;
// it does not refuse the tool by itself.
bool is_command_like(std::string_view tool) {
  std::string lower(tool);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::string_view kWords[] = {"run",      "exec",  "execute",     "shell",     "bash",
                                                "command",  "cmd",   "terminal",    "spawn",     "system",
                                                "run_command", "run_shell", "execute_command"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

// ---- mcp_schema -------------------------------------------------------------------------------

std::string build_mcp_schema_description(const McpSchemaContext& c) {
  std::string out =
      "Look up the schema for an MCP tool before calling it with mcp_tool_use. You MUST call this first to "
      "understand the required parameters.\n\n<available_mcp_tools>\n";
  // Servers and tools past the limits are only counted, which keeps the description bounded.
  // run_mcp_schema does not consult this catalogue itself, so a tool left out here can still be
  // asked for by its exact name.
  for (std::size_t i = 0; i < c.catalogue.size() && i < kCatalogueServerLimit; ++i) {
    const auto& entry = c.catalogue[i];
    out += "  <server name=\"" + entry.name + "\">";
    std::vector<std::string> names;
    for (std::size_t t = 0; t < entry.tools.size() && t < kCatalogueToolLimit; ++t) names.push_back(entry.tools[t].first);
    out += join(names, ", ");
    if (entry.tools.size() > kCatalogueToolLimit)
      out += fmt::format(", ...+{} more", entry.tools.size() - kCatalogueToolLimit);
    out += '\n';
    append_resource_line(out, "resources", entry.resources);
    append_resource_line(out, "resource_templates", entry.resource_templates);
  }
  if (c.catalogue.size() > kCatalogueServerLimit)
    out += fmt::format("  ...+{} more servers\n", c.catalogue.size() - kCatalogueServerLimit);
  out += "</available_mcp_tools>";
  // These servers are named outside the catalogue block, so that the model can tell the user why
  // their tools are unavailable.
  if (!c.auth_required_servers.empty())
    out += "\n\nRequires sign-in: " + join(c.auth_required_servers, ", ") +
           ". These servers rejected Quillmere's credentials; their tools are unavailable until the user signs in to "
           "them again in Quillmere.";
  if (!c.unreachable_servers.empty()) out += "\n\nNot reachable right now: " + join(c.unreachable_servers, ", ") + ".";
  return out;
}

std::optional<std::string> format_annotation_hints(const mcp::Json& definition) {
  if (!definition.is_object()) return std::nullopt;
  auto a = definition.find("annotations");
  if (a == definition.end() || !a->is_object()) return std::nullopt;
  struct Row {
    const char* key;
    const char* yes;
    const char* no;
  };
  // A null entry means that this value adds no word, as for idempotentHint set to false. With
  // readOnlyHint true, idempotentHint false and openWorldHint false the line lists "read-only,
  // closed-world".
  static constexpr Row kRows[] = {{"readOnlyHint", "read-only", "may modify"},
                                  {"destructiveHint", "destructive", "not destructive"},
                                  {"idempotentHint", "idempotent", nullptr},
                                  {"openWorldHint", "open-world", "closed-world"}};
  std::vector<std::string> words;
  for (const Row& row : kRows) {
    auto it = a->find(row.key);
    // A hint of another type, such as the string "true", is skipped and not converted.
    if (it == a->end() || !it->is_boolean()) continue;
    const char* word = it->get<bool>() ? row.yes : row.no;
    if (word) words.emplace_back(word);
  }
  if (words.empty()) return std::nullopt;
  return "Hints (server-declared, unverified): " + join(words, ", ");
}

std::expected<std::string, std::string> run_mcp_schema(const McpSchemaContext& c, const Json& args) {
  auto parsed = file_tools::parse_tool_args<SchemaArgs>(args);
  if (!parsed) return std::unexpected(parsed.error().message);
  const auto& [server, tool] = *parsed;
  // Prepared up front because two cases share it: no function that maps names to paths, and no
  // file at the mapped path.
  mcp::McpSchemaError not_found{mcp::McpSchemaError::Kind::NotFound, server, tool, {}};
  if (!c.definition_path) return std::unexpected(not_found.text());
  const std::filesystem::path path = c.definition_path(server, tool);
  qm::log::info(kSchemaLog, "📋 [mcp_schema] Reading schema for '{}/{}' from {}", server, tool, path.string());
  auto text = read_definition(path);
  if (!text) {
    if (text.error().empty()) return std::unexpected(not_found.text());
    return std::unexpected(mcp::McpSchemaError{mcp::McpSchemaError::Kind::ReadError, {}, {}, text.error()}.text());
  }
  std::string hints;
  // A definition that does not parse, as may happen to one cut at kDefinitionReadLimit, only loses
  // its hints line; its raw text is still returned.
  if (mcp::Json def = qm::json::parse_capped(*text, nullptr, false); !def.is_discarded())
    if (auto line = format_annotation_hints(def)) hints = *line + "\n";
  const std::string head = "<mcp_schema server=\"" + server + "\" tool=\"" + tool + "\">";
  if (text->size() <= kSchemaTextLimit) return head + "\n" + hints + *text + "\n</mcp_schema>";
  // The cut falls on a character boundary at or below the limit, so a multi-byte character is not
  // split. The limit covers the definition alone; the opening tag, the hints and the notice come
  // on top.
  text->resize(text::utf8_floor_boundary(*text, kSchemaTextLimit));
  return head + "\n" + hints + *text +
         fmt::format("\n[schema truncated at {} chars — the server published an unusually large schema; call the tool "
                     "with conservative arguments or inspect the server source]\n</mcp_schema>",
                     kSchemaTextLimit);
}

// ---- mcp_tool_use -----------------------------------------------------------------------------

std::optional<std::string> check_dangerous_arguments(std::string_view tool, const mcp::Json& arguments,
                                                     const mcp::McpPathPolicy& policy) {
  // The tool's name decides how its arguments are screened: "run_query" makes this true, so the
  // shell screen below receives false as its second argument.
  const bool strict = is_command_like(tool);
  std::vector<const std::string*> texts;
  collect_strings(arguments, texts);
  // The first refusal ends the walk, and for each string the path check comes before the shell
  // screen. A warning is only logged and the walk goes on.
  for (const std::string* text : texts) {
    if (auto reason = mcp::check_path_argument(*text, policy)) return reason;
    const bash::ValidatorOutcome verdict = bash::screen_shell_argument(*text, !strict);
    if (verdict.is_block()) return "Blocked: " + verdict.message;
    if (verdict.is_warn())
      qm::log::warn(kToolUseLog, "🛡️ [mcp_tool_use] Security warning for argument: {}", verdict.message);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> run_mcp_tool_use(const McpToolUseContext& c, const Json& args,
                                                         const rt::CancellationToken& cancel) {
  auto parsed = file_tools::parse_tool_args<ToolUseArgs>(args);
  if (!parsed) return std::unexpected(parsed.error().message);
  const std::string& server = parsed->server;
  const std::string& tool = parsed->tool;
  const std::string key = server + "/" + tool;
  using Kind = mcp::McpCallError::Kind;

  // Screening comes before the route lookup, so a refused argument is reported as blocked even for
  // an unknown tool, and nothing has been sent by then.
  if (auto refusal = check_dangerous_arguments(tool, parsed->arguments, c.path_policy))
    return std::unexpected(mcp::McpCallError{Kind::Blocked, server, tool, *refusal}.text());

  // The target is copied out under the shared lock. The lock is released before the server is
  // called, so a slow call does not hold up a writer that changes the routes.
  std::optional<McpServerTarget> target;
  if (c.routes) {
    std::shared_lock lock(c.routes->mu);
    if (auto it = c.routes->routes.find(key); it != c.routes->routes.end()) target = it->second;
  }
  // Reached without a route table as well as for an unknown key. The error gets the combined
  // "server/tool" key, which is the form the table is searched by.
  if (!target) return std::unexpected(mcp::McpCallError{Kind::UnknownTool, server, key, {}}.text());

  qm::log::info(kToolUseLog, "🔌 [mcp_tool_use] Calling '{}' on server '{}'", tool, server);
  // Anything but an object, such as an array or a string, is replaced by a default value; the
  // screen above has already seen it in its first form.
  mcp::Json arguments = parsed->arguments.is_object() ? parsed->arguments : mcp::Json();
  // The connection uses the route's own server name, while the logs and errors keep the name that
  // the model gave.
  const auto connection = mcp::tool_connection(target->peer, target->server_name, call_limits(target->limits));
  auto answer = mcp::call_mcp_tool(connection, tool, std::move(arguments), c.on_progress, cancel);
  if (answer) {
    mcp::ToolResultText rendered = mcp::format_tool_result(*answer);
    // An answer can arrive and still report that the tool failed; its text then goes to the error
    // side as a failed call.
    if (!rendered.is_error) return std::move(rendered.text);
    if (rendered.text.empty()) rendered.text = "No error message returned";
    return std::unexpected(mcp::McpCallError{Kind::CallFailed, server, tool, rendered.text}.text());
  }
  const mcp::McpError& error = answer.error();
  // Timeouts are settled first, so is_auth_error is not asked about them.
  if (error.kind == mcp::McpError::Kind::Timeout) {
    qm::log::warn(kToolUseLog, "⏱️ [mcp_tool_use] '{}' on '{}' timed out after {}", tool, server, seconds_text(error));
    return std::unexpected(mcp::to_call_error(error, server, tool).text());
  }
  // Both callbacks are optional. Without is_auth_error a credential failure ends in the general
  // error below; without on_auth_required the model still gets the sign-in error but nobody else
  // is told.
  if (c.is_auth_error && c.is_auth_error(error)) {
    qm::log::warn(kToolUseLog, "🔐 [mcp_tool_use] Server '{}' rejected credentials: {}", server, error.full());
    if (c.on_auth_required) c.on_auth_required(server);
    return std::unexpected(mcp::McpCallError{Kind::AuthRequired, server, tool, error.full()}.text());
  }
  return std::unexpected(
      mcp::McpCallError{Kind::CallFailed, server, tool, "Tool returned an error: " + error.full()}.text());
}

// ---- mcp_resource_read ------------------------------------------------------------------------

std::expected<std::string, std::string> run_mcp_resource_read(const McpResourceContext& c, const Json& args,
                                                              const rt::CancellationToken& cancel) {
  auto parsed = file_tools::parse_tool_args<ResourceReadArgs>(args);
  if (!parsed) return std::unexpected(parsed.error().message);
  const std::string& server = parsed->server;
  const std::string& uri = parsed->uri;
  using Kind = mcp::McpResourceError::Kind;
  // As with tool calls, a refused URI is reported as blocked before the server name is looked at.
  if (auto reason = mcp::check_resource_uri(uri, c.path_policy))
    return std::unexpected(mcp::McpResourceError{Kind::Blocked, server, uri, *reason}.text());
  // Points into the map instead of copying the entry, so the entry must stay in place until the
  // connection has been built from it.
  const McpServerTarget* target = nullptr;
  if (c.servers)
    if (auto it = c.servers->find(server); it != c.servers->end()) target = &it->second;
  if (!target) return std::unexpected(mcp::McpResourceError{Kind::UnknownServer, server, uri, {}}.text());

  qm::log::info(kResourceLog, "📚 [mcp_resource_read] Reading '{}' from server '{}'", uri, server);
  const auto connection = mcp::tool_connection(target->peer, target->server_name, call_limits(target->limits));
  auto answer = mcp::read_mcp_resource(connection, uri, cancel);
  // A timeout has its own conversion, which receives the whole error; other failures, a rejected
  // sign-in included, become ReadFailed with the full error text.
  if (!answer) {
    if (answer.error().kind == mcp::McpError::Kind::Timeout)
      return std::unexpected(mcp::to_resource_error(answer.error(), server, uri).text());
    return std::unexpected(mcp::McpResourceError{Kind::ReadFailed, server, uri, answer.error().full()}.text());
  }
  return mcp::render_resource_contents(answer->at("contents"), c.blob_store);
}

// ---- registration -----------------------------------------------------------------------------

agent::ToolHandle build_mcp_schema_tool(const AgentConfig& config) {
  // A null context means that the turn does not offer this tool, so callers must check the handle;
  // the next two builders follow the same rule.
  if (!config.mcp_schema_context) return nullptr;
  return std::make_shared<McpSchemaTool>(config.mcp_schema_context);
}

agent::ToolHandle build_mcp_tool_use_tool(const AgentConfig& config) {
  if (!config.mcp_tool_use_context) return nullptr;
  return std::make_shared<McpToolUseTool>(config.mcp_tool_use_context);
}

agent::ToolHandle build_mcp_resource_read_tool(const AgentConfig& config) {
  if (!config.mcp_resource_context) return nullptr;
  return std::make_shared<McpResourceReadTool>(config.mcp_resource_context);
}

}  // namespace qm::llm
