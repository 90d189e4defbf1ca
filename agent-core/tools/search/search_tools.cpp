/*
 * Offers the content search and the file name search as agent tools. A call parses its arguments,
 * resolves the root, asks the policy about that root and only then submits the search to the
 * executor under a time limit; failures after parsing carry the tool's own prefix. The job works
 * on captured copies, because a call can return while its search is still running. Parameter
 * schemas are built once per process, and a tool with a working folder gets a copy with one text
 * changed.
 */
#include "agent-core/tools/search/search_tools.h"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/tools/search/glob_search.h"
#include "agent-core/tools/search/grep.h"
#include "agent-core/tools/search/search_log.h"
#include "platform/log/log.h"
#include "platform/runtime/pool.h"

namespace qm::tools::search {
namespace {

using agent::Json;
using agent::ToolError;
using agent::ToolResult;

// Defaults, used when the settings give a time limit of zero.
constexpr std::chrono::seconds kGrepLimit{30};
constexpr std::chrono::seconds kGlobLimit{15};

// An optional argument as the log shows it: None, or Some("text") with \ and " escaped.
std::string debug_form(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    // The text a"b is logged as Some("a\"b"), so a quote inside the value cannot be taken for its
    // end.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

// The path argument, else the working directory, else the home folder, else ".".
std::string choose_root(const std::optional<std::string>& path, const std::optional<std::string>& working_dir) {
  if (path) return *path;
  if (working_dir) return *working_dir;
  // The environment holds raw bytes, so the value is converted before it is used as text. An empty
  // HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return file_tools::utf8_lossy(home);
  return ".";
}

// The folder a search walks: the chosen root, a relative one taken against the conversation's
// working folder (the walk judges each file at the root's real place).
std::expected<std::string, std::string> search_root(const std::optional<std::string>& path,
                                                    const SearchToolSettings& s) {
  const std::string chosen = choose_root(path, s.working_dir);
  // The working folder comes before the workspace as base: "src" with the working folder /w means
  // /w/src, whatever the workspace is.
  std::optional<std::filesystem::path> base = s.working_dir ? std::optional<std::filesystem::path>(*s.working_dir)
                                                            : s.workspace;
  auto full = file_tools::resolve_tool_path(chosen, base);
  if (!full) return std::unexpected(full.error());
  return file_tools::path_text(*full);
}

// What the worker hands back: the search's answer together with the state of the token as the
// worker saw it right after the search.
struct Outcome {
  std::expected<std::string, std::string> value;
  bool stopped = false;  // the token was cancelled when the search ended: the value may be partial
};

// Runs `job` on the search executor under a time limit: the job's token is a child of the
// call's token that its deadline cancels, and the search stops reading when it sees it. The
// call answers as soon as the token is cancelled, even when the search has not noticed yet;
// a search that has not started by then never does.
template <class Job>
std::expected<std::string, std::string> run_limited(Job job, std::chrono::milliseconds limit, const agent::ToolContext& ctx,
                                                    const std::string& timeout_text, std::string_view failed_prefix) {
  // The deadline cancels only this child, not the caller's token; that difference is what later
  // tells a timeout from a stopped call. The clock starts before the job is submitted, so time
  // spent waiting for a free worker counts against the limit.
  const rt::CancellationToken token = ctx.cancel.child(rt::deadline_in(limit));
  auto pending = rt::search_executor().submit([job = std::move(job), token]() mutable {
    Outcome out{job(token), false};
    // Must be read after the job has returned: a search that was cut short still returns a value,
    // and only this flag marks it as possibly incomplete.
    out.stopped = token.is_cancelled();
    return out;
  });
  std::expected<Outcome, rt::WaitStatus> got;
  try {
    // Exceptions that come out of the wait become ordinary error texts with the tool's prefix, so
    // they do not escape from the tool call.
    got = pending.wait(token);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(failed_prefix) + e.what());
  } catch (...) {
    return std::unexpected(std::string(failed_prefix) + "unknown failure");
  }
  // Only a search that ended before its token was cancelled is answered. One that finished with
  // the flag set is refused even though it has a value, because an incomplete list would read like
  // a full one.
  if (got && !got->stopped) return std::move(got->value);
  pending.drop();
  // The caller's own stop goes first: when the call was cancelled and the deadline has passed as
  // well, the failure is reported as a cancellation and not as a timeout.
  if (!ctx.cancel.is_cancelled() && token.timed_out()) return std::unexpected(timeout_text);
  // A value in `got` at this point means a search that ended stopped, and there is no wait error
  // to read; hence the fixed Cancelled status for that case.
  return std::unexpected(std::string(failed_prefix) + rt::to_string(got ? rt::WaitStatus::Cancelled : got.error()));
}

// Schemas are built as sorted maps: written out, every object's keys come in ascending byte
// order, whatever the order they were added in.
using SortedJson = nlohmann::json;

SortedJson property(std::string_view type, std::string_view description) {
  return SortedJson{{"type", type}, {"description", description}};
}

// Both tools share this frame, in which "pattern" is the one required argument.
Json schema(SortedJson props) {
  return Json(SortedJson{{"type", "object"}, {"properties", std::move(props)}, {"required", SortedJson::array({"pattern"})}});
}

// Holds only its settings, and call() is const, so calls to one tool share no changing state of
// the tool itself.
class GrepTool final : public agent::Tool {
 public:
  explicit GrepTool(SearchToolSettings s) : s_(std::move(s)) {}
  std::string name() const override { return "grep"; }
  std::string description() const override { return grep_tool_description(); }
  agent::ToolSchema schema() const override { return grep_tool_parameters(s_.working_dir); }

  ToolResult call(const Json& raw, const agent::ToolContext& ctx) const override {
    auto args = file_tools::parse_tool_args<GrepArgs>(raw);
    // Argument errors are passed on as the parser made them, without the "Grep error: " prefix.
    if (!args) return std::unexpected(args.error());
    // Logged before the root is resolved and checked, so calls that are refused later leave a line
    // too.
    qm::log::info(kGrepTarget, "🔧 [tool-call] grep: pattern=\"{}\" path={} glob={} type={} mode={}", args->pattern,
                  debug_form(args->path), debug_form(args->glob), debug_form(args->file_type),
                  debug_form(args->output_mode));
    auto chosen = search_root(args->path, s_);
    if (!chosen) return fail(chosen.error());
    const std::string root = std::move(*chosen);
    // The policy judges the resolved root, not the argument as typed, and does so before any work
    // is queued. A blocked root therefore never reaches the executor.
    if (s_.policy.read_block) {
      if (auto blocked = s_.policy.read_block(root, s_.workspace)) return fail(*blocked);
    }
    // Zero in the settings means the default of 30 seconds.
    const auto limit = s_.time_limit.count() ? s_.time_limit : std::chrono::milliseconds(kGrepLimit);
    // Binds the workspace, because the search knows only its root and calls the loader with that
    // alone. Without a policy the loader stays empty, and files are judged by name only.
    LinkedFilterLoader linked;
    if (s_.policy.linked)
      linked = [make = s_.policy.linked, workspace = s_.workspace](const std::string& r) { return make(r, workspace); };
    // Everything is captured by value: after a timeout this call has returned, and a reference to
    // its arguments or to the tool could dangle while the search winds down.
    auto answer = run_limited(
        [fs = s_.fs, a = *args, root, sensitive = s_.policy.sensitive, linked](const rt::CancellationToken& stop) {
          // The 0 leaves the number of threads to the search.
          return run_grep_search(*fs, a, root, sensitive, 0, stop, linked);
        },
        limit, ctx,
        fmt::format("Search timed out after {}s (search scope may be too large)",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
        "Search task failed: ");
    if (!answer) return fail(answer.error());
    return agent::text_output(std::move(*answer));
  }

 private:
  static ToolResult fail(const std::string& message) { return std::unexpected(ToolError{"Grep error: " + message}); }
  SearchToolSettings s_;
};

// Follows the same course as GrepTool with a shorter default limit. It passes on the
// sensitive-location filter but no identity filter.
class GlobTool final : public agent::Tool {
 public:
  explicit GlobTool(SearchToolSettings s) : s_(std::move(s)) {}
  std::string name() const override { return "glob"; }
  std::string description() const override { return glob_tool_description(); }
  agent::ToolSchema schema() const override { return glob_tool_parameters(s_.working_dir); }

  ToolResult call(const Json& raw, const agent::ToolContext& ctx) const override {
    auto args = file_tools::parse_tool_args<GlobArgs>(raw);
    if (!args) return std::unexpected(args.error());
    qm::log::info(kGlobTarget, "🔧 [tool-call] glob: pattern=\"{}\" path={}", args->pattern, debug_form(args->path));
    auto chosen = search_root(args->path, s_);
    if (!chosen) return fail(chosen.error());
    const std::string root = std::move(*chosen);
    if (s_.policy.read_block) {
      if (auto blocked = s_.policy.read_block(root, s_.workspace)) return fail(*blocked);
    }
    // Zero in the settings means the default of 15 seconds.
    const auto limit = s_.time_limit.count() ? s_.time_limit : std::chrono::milliseconds(kGlobLimit);
    auto answer = run_limited(
        [fs = s_.fs, pattern = args->pattern, root, sensitive = s_.policy.sensitive](const rt::CancellationToken& stop) {
          return run_glob_search(*fs, pattern, root, 0, sensitive, stop);
        },
                              limit, ctx,
                              fmt::format("Glob timed out after {}s (directory may be too large)",
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                              "Glob task failed: ");
    if (!answer) return fail(answer.error());
    return agent::text_output(std::move(*answer));
  }

 private:
  static ToolResult fail(const std::string& message) { return std::unexpected(ToolError{"Glob error: " + message}); }
  SearchToolSettings s_;
};

}  // namespace

// Naming the engine tells the model which syntax to write: RE2 has no backreferences or
// lookaround.
std::string grep_tool_description() {
  return "Search file contents using regular expressions. Returns matching lines with file paths and line numbers. "
         "Supports multiple output modes, file type filtering, multiline matching, and context lines. The search runs "
         "in-process, ripgrep-style, on the RE2 regular-expression engine.";
}

namespace {

// The property names match the fields of GrepArgs one for one; a field that is added or renamed
// there needs the same change here, or the model is not told of it.
Json build_grep_schema(std::string_view path_description) {
  SortedJson props = SortedJson::object();
  props["pattern"] = property(
      "string",
      "Regular expression pattern to search for. The pattern uses RE2 syntax (close to ripgrep's Rust regex syntax), not "
      "classic grep syntax. Literal braces need escaping.");
  props["path"] = property("string", path_description);
  props["glob"] = property("string", "Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")");
  props["file_type"] = property("string",
                                "File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). "
                                "More efficient than glob for standard file types.");
  props["case_insensitive"] = property("boolean", "Enable case-insensitive search. Defaults to false.");
  props["multiline"] = property(
      "boolean", "Enable multiline matching where . matches newlines and patterns can span lines. Defaults to false.");
  props["context_lines"] = property("number", "Number of context lines to show before and after each match");
  props["before_context"] = property("number", "Number of lines to show before each match (overrides context_lines)");
  props["after_context"] = property("number", "Number of lines to show after each match (overrides context_lines)");
  props["head_limit"] = property("number", "Maximum total number of matches to return across all files");
  // Skip counts files while head_limit counts matches, so the next skip cannot be worked out from
  // head_limit; that is why the text points to the footer.
  props["skip"] = property("number",
                           "Skip the first N matching files (file-based pagination). Use the skip value from the previous "
                           "result's footer to fetch the next page.");
  SortedJson mode = property("string",
                       "Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows "
                       "only file paths containing matches, \"count\" shows match counts per file");
  // These are the mode names the search knows; the description above repeats them and has to
  // change with them.
  mode["enum"] = SortedJson::array({"content", "files_with_matches", "count"});
  props["output_mode"] = std::move(mode);
  props["line_numbers"] = property("boolean", "Show line numbers in content output mode. Defaults to true.");
  return schema(std::move(props));
}

Json build_glob_schema(std::string_view path_description) {
  SortedJson props = SortedJson::object();
  props["pattern"] = property(
      "string", "Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")");
  props["path"] = property("string", path_description);
  return schema(std::move(props));
}

// Only the description of "path" names the working folder: the schema is built once, for the
// home folder, and a turn with a folder gets a copy with that one text set.
Json with_path_description(const Json& base, std::string description) {
  // The copy is changed, not the base, which is a static that later calls use again.
  Json out = base;
  // Relies on both schema builders having set properties.path; the index operator would otherwise
  // create a new entry instead of failing.
  out["properties"]["path"]["description"] = std::move(description);
  return out;
}

}  // namespace

agent::ToolSchema grep_tool_parameters(const std::optional<std::string>& working_dir) {
  // Built on the first call, with or without a working folder; the language makes this
  // initialisation happen once even when several threads arrive together.
  static const agent::ToolSchema base = build_grep_schema("File or directory to search in (defaults to home directory)");
  if (!working_dir) return base;
  return with_path_description(*base, "File or directory to search in (defaults to: " + *working_dir + ")");
}

std::string glob_tool_description() {
  return "Find files matching a glob pattern. Returns a list of matching file paths sorted by modification time (most "
         "recent first). Use this to discover files by name patterns, find source files, configuration files, or any "
         "files in a directory tree. Supports recursive patterns like **/*.rs. Respects .gitignore rules automatically.";
}

// Works like grep_tool_parameters, with a static base of its own.
agent::ToolSchema glob_tool_parameters(const std::optional<std::string>& working_dir) {
  static const agent::ToolSchema base = build_glob_schema("Root directory to search from (defaults to home directory)");
  if (!working_dir) return base;
  return with_path_description(*base, "Root directory to search from (defaults to: " + *working_dir + ")");
}

// The tool classes are local to this source, so these two functions are how other code obtains
// them. Each tool keeps the settings it was given.
agent::ToolHandle new_grep_tool(SearchToolSettings settings) { return std::make_shared<GrepTool>(std::move(settings)); }
agent::ToolHandle new_glob_tool(SearchToolSettings settings) { return std::make_shared<GlobTool>(std::move(settings)); }

}  // namespace qm::tools::search
