#pragma once
// What a turn adds to its system prompt before the agent is built (visual-output guidance,
// the Files section, the skills and MCP notes), and the note that lists stored image
// attachments for a model that cannot see images.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/chat/turn/turn_request.h"
#include "platform/text/xml.h"
#include "src/db/sqlite/db.h"

namespace qm::chat {

struct ImageReference {
  std::string name;
  std::string reference;  // "attachment://" + the stored file's name
};

// The Files section, or none when neither file writing nor the shell is enabled.
std::optional<std::string> build_files_section(const std::optional<std::string>& working_directory,
                                               bool file_writing, bool shell);

// The <image_attachments> note; empty for an empty list.
std::string build_image_attachment_note(const std::vector<ImageReference>& references, bool has_tools);

using text::xml_escape;

// References of stored image files: the stored path's last component (both "\" and "/"
// separate), entries without a usable name left out.
std::vector<ImageReference> collect_image_references(const std::vector<TurnImageFile>& files);

struct PromptAdditionInputs {
  bool tools_disabled = false;
  std::vector<std::string> turn_tool_ids;
  std::optional<std::string> working_directory;
  bool has_skills = false;
  bool has_mcp_tool_use = false;
};

// Appends the additions in their fixed order, each after "\n\n". `conn` reads the two render
// settings; none (or a failed read) leaves both on.
void append_prompt_additions(std::string& system_prompt, const PromptAdditionInputs& in, db::Connection* conn);

}  // namespace qm::chat
