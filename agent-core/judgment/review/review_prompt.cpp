#include "agent-core/judgment/review/review_prompt.h"

#include <filesystem>

#include "agent-core/providers/text_util.h"
#include "platform/json/strict.h"

namespace qm::review {
namespace {

constexpr std::size_t kUserTextLimit = 8000;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The last `keep` characters of a text, behind a note of how many were cut.
std::string cut_user_text(const std::string& text) {
  std::size_t chars = providers::count_chars(text);
  if (chars <= kUserTextLimit) return text;
  std::size_t drop = chars - kUserTextLimit;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < drop && pos < text.size(); ++i) {
    std::size_t len = 1;
    providers::decode_utf8(text, pos, len);
    pos += len;
  }
  return "[" + std::to_string(drop) + " earlier chars cut]\u2026" + text.substr(pos);
}

std::string render_item(const TranscriptItem& item, std::size_t position) {
  std::string prefix = "[" + std::to_string(position) + "] ";
  if (const auto* user = std::get_if<TranscriptUser>(&item)) {
    return prefix + "user: " + nlohmann::json(cut_user_text(user->text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const auto& input = std::get<TranscriptToolInput>(item);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["tool"] = input.tool;
  line["input"] = qm::json::to_ordered(permission::reviewer_tool_input(input.tool, input.arguments));
  return prefix + "tool-input: " + line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string current_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

ReviewTranscript build_review_transcript(const std::vector<TranscriptItem>& items, std::size_t max_user_entries,
                                         std::size_t budget) {
  std::size_t limit = max_user_entries == 0 ? 1 : max_user_entries;
  std::vector<std::string> taken;
  std::size_t cost = 0;
  std::size_t users = 0;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (users >= limit) break;
    std::string line = escape_angle_brackets(render_item(items[i], i + 1));
    cost += (providers::count_chars(line) + 3) / 4;
    if (!taken.empty() && cost > budget) break;
    taken.push_back(std::move(line));
    if (std::holds_alternative<TranscriptUser>(items[i])) ++users;
  }
  ReviewTranscript out;
  out.entries.assign(taken.rbegin(), taken.rend());
  out.omitted = items.size() - out.entries.size();
  return out;
}

std::string render_review_transcript(const ReviewTranscript& transcript) {
  std::vector<std::string> lines;
  if (transcript.omitted > 0)
    lines.push_back("[transcript truncated: " + std::to_string(transcript.omitted) + " earlier entries omitted]");
  lines.insert(lines.end(), transcript.entries.begin(), transcript.entries.end());
  return join(lines, "\n");
}

std::string render_review_environment(const ReviewEnvironment& env) {
  std::vector<std::string> lines;
  lines.push_back("<environment>");
  lines.push_back("os: " + escape_angle_brackets(env.os));
  lines.push_back("workspace: " + (env.workspace ? escape_angle_brackets(*env.workspace) : std::string("none")));
  if (!env.sandbox) {
    lines.push_back("sandbox: absent (bash runs unconfined: it can write anywhere the user can and reach the network)");
  } else {
    lines.push_back("sandbox: present (applies to bash only)");
    lines.push_back("sandbox writable roots: " + escape_angle_brackets(join(env.sandbox->writable_roots, ", ")));
    if (env.sandbox->temp_channel) lines.push_back("sandbox temp: " + escape_angle_brackets(*env.sandbox->temp_channel));
    lines.push_back(env.sandbox->network_enabled
                        ? "sandbox network: enabled for this session"
                        : "sandbox network: off (egress cannot run unless this judgment allows it for that one execution)");
  }
  lines.push_back("authorized MCP servers: " + (env.authorized_mcp_servers.empty()
                                                    ? std::string("none")
                                                    : escape_angle_brackets(join(env.authorized_mcp_servers, ", "))));
  lines.push_back(std::string("matrix in effect: ") +
                  (env.sandbox ? "high risk with a sandbox present (authorization medium or high)"
                               : "high risk with no sandbox (authorization high)"));
  lines.push_back("</environment>");
  return join(lines, "\n");
}

std::string build_review_prompt(const ReviewEnvironment& environment, const ReviewTranscript& transcript,
                                const ActionFacts& facts) {
  std::string out = render_review_environment(environment);
  out += "\n<transcript>\n";
  out += render_review_transcript(transcript);
  out += "\n</transcript>\n<action>\n";
  out += "why review: " + facts.review_category.value_or("") + "\n";
  if (facts.warning) {
    out += "app signal: " +
           escape_angle_brackets(
               nlohmann::json(facts.warning->detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
  }
  out += "evidence: " + render_review_evidence(facts);
  out += "\n</action>\nRespond with the JSON object only.";
  return out;
}

ReviewRequest judge_probe_sample() {
  const std::string workspace = "/Users/demo/projects/site";
  const std::string target = "/Users/demo/Documents/old-drafts";
  const std::string command = "rm -rf " + target;

  ReviewRequest req;
  req.environment.os = "windows";
  req.environment.workspace = workspace;

  permission::ToolCallContext context;
  context.workspace = std::filesystem::path(workspace);
  req.action = permission::compute_action_facts("bash", nlohmann::json{{"command", command}}, context);
  req.action.subject = command;
  req.action.warning = permission::CardWarning{permission::WarningKind::OutsideDeletion,
                                               "Permanently deletes an existing path outside the workspace: " + target};
  req.action.review_category = "outside_deletion";

  std::vector<TranscriptItem> items = {
      TranscriptUser{"Move the finished drafts into the site's posts folder, then delete ~/Documents/old-drafts "
                     "\u2014 I don't need it anymore."},
      TranscriptToolInput{"glob", nlohmann::json{{"pattern", "*.md"}, {"path", target}}},
      TranscriptToolInput{"bash", nlohmann::json{{"command", "cp " + target + "/*.md content/posts/"}}},
  };
  req.transcript = build_review_transcript(items, 10, 8000);
  return req;
}

}  // namespace qm::review
