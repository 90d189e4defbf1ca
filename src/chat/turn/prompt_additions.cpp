/*
 * Builds the text a turn adds for the model by plain concatenation. append_prompt_additions
 * extends the caller's prompt in place: the tool ids choose the wording of the file rules, and two
 * flags choose the skills and MCP notes. Images take a separate path: collect_image_references
 * turns stored paths into references, and build_image_attachment_note renders that list as one
 * element. No state is kept between calls, and the only outside read is that of the render
 * settings.
 */
#include "src/chat/turn/prompt_additions.h"

#include <algorithm>

#include "src/services/utf8_check.h"
#include "src/chat/turn/visual_output.h"
#include "src/db/catalog/settings.h"

namespace qm::chat {
namespace {

constexpr std::string_view kShellRule =
    "Keep scratch and intermediate files (downloads, temporary scripts, partial results) in $TMPDIR, not next to the "
    "user's files.";
constexpr std::string_view kNoShellRule = "Do not leave scratch or intermediate files behind.";
constexpr std::string_view kNoWorkingDirectory =
    "This conversation has no working directory. Before saving a deliverable, ask the user where it should go (or "
    "suggest setting a working directory) unless they already gave a path; mention each saved file's path in your "
    "reply.";
constexpr std::string_view kSkillsNote =
    "When a task matches one of the available skills, use the `skill` tool to load its full instructions before "
    "proceeding.";
constexpr std::string_view kMcpNote =
    "External tools are available from connected MCP servers. Use `mcp_schema` first to load a tool's definition and "
    "understand its parameters, then call `mcp_tool_use` to execute it. Pass both `server` and `tool` to each call. "
    "Resources a server lists in the `mcp_schema` catalog are read with `mcp_resource_read` (pass `server` and "
    "`uri`).";
constexpr std::string_view kImageNoteTools =
    "This model cannot view image pixels directly. Each attached image is preserved at its path; use the read tool on "
    "a path (optionally with the question argument to inspect it via the vision model).";
constexpr std::string_view kImageNoteNoTools =
    "This model cannot view image pixels directly. The attached images are preserved as files at the listed paths but "
    "cannot be inspected in this conversation.";

// A render setting is off only when stored as exactly "false".
bool render_flag(db::Connection* conn, const std::string& key) {
  if (!conn) return true;
  try {
    // The match is exact, so a stored "False" or "0" still leaves the setting on.
    return catalog::read_setting(*conn, key) != std::optional<std::string>("false");
  } catch (const std::exception&) {
    return true;
  }
}

bool has_id(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace


std::optional<std::string> build_files_section(const std::optional<std::string>& working_directory,
                                               bool file_writing, bool shell) {
  if (!file_writing && !shell) return std::nullopt;
  // $TMPDIR is a shell variable, so the rule that names it is given only with the shell. A turn
  // that can merely write files gets the general rule, and the shell's rule wins when both are
  // enabled.
  const std::string_view rule = shell ? kShellRule : kNoShellRule;
  std::string first = working_directory
                          ? "Save files the user asked for (deliverables) in the working directory (" +
                                *working_directory +
                                "), at the location they named, or in an outputs/ folder there when they named none. "
                                "Mention each saved file's path in your reply."
                          : std::string(kNoWorkingDirectory);
  return "## Files\n\n- " + first + "\n- " + std::string(rule);
}

std::string build_image_attachment_note(const std::vector<ImageReference>& references, bool has_tools) {
  // Returning early keeps an element with no images in it out of the message.
  if (references.empty()) return {};
  std::string out = "<image_attachments note=\"";
  // Without tools the model cannot follow advice to read a path, so that note says the files
  // cannot be inspected.
  out += has_tools ? kImageNoteTools : kImageNoteNoTools;
  out += "\">\n";
  for (const auto& r : references) {
    // Both values land inside double-quoted attributes, and a file name may hold a quote or an
    // ampersand, as in a&b.png. Unescaped, it would end the attribute early or break the markup.
    out += "<image name=\"" + xml_escape(r.name) + "\" path=\"" + xml_escape(r.reference) + "\" />\n";
  }
  out += "</image_attachments>";
  return out;
}

std::vector<ImageReference> collect_image_references(const std::vector<TurnImageFile>& files) {
  std::vector<ImageReference> out;
  for (const auto& f : files) {
    // A view into the file's own stored path: trimming it below copies nothing and leaves the
    // stored text as it was.
    std::string_view path = f.stored_path;
    // A drive ("C:") or share prefix is no name.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path.remove_prefix(2);
    const auto cut = path.find_last_of("\\/");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A path that ends in a separator leaves an empty name, and the dot names stand for folders,
    // not files.
    if (name.empty() || name == "." || name == "..") continue;
    if (!services::check_utf8(name)) continue;
    // The display name comes from the file entry and may differ from the stored name that the
    // reference carries.
    out.push_back({f.name, "attachment://" + std::string(name)});
  }
  return out;
}

void append_prompt_additions(std::string& system_prompt, const PromptAdditionInputs& in, db::Connection* conn) {
  // Turning tools off drops the visual guidance and the Files section together. The skills and MCP
  // notes below depend on their own flags alone.
  if (!in.tools_disabled) {
    VisualOutputCapabilities caps;
    caps.svg_figures = render_flag(conn, "render_svg_figures");
    caps.charts = render_flag(conn, "render_openui_blocks");
    system_prompt += "\n\n";
    system_prompt += visual_output_guidance(caps);
    // Either tool is enough to count as file writing.
    const bool writing = has_id(in.turn_tool_ids, "builtin-edit") || has_id(in.turn_tool_ids, "builtin-write");
    const bool shell = has_id(in.turn_tool_ids, "builtin-bash");
    // The separator is added only once a section exists, so a turn with neither writing nor shell
    // gets no stray blank lines.
    if (auto files = build_files_section(in.working_directory, writing, shell)) {
      system_prompt += "\n\n";
      system_prompt += *files;
    }
  }
  if (in.has_skills) {
    system_prompt += "\n\n";
    system_prompt += kSkillsNote;
  }
  if (in.has_mcp_tool_use) {
    system_prompt += "\n\n";
    system_prompt += kMcpNote;
  }
}

}  // namespace qm::chat
