#pragma once
// The `edit` tool: exact text replacements in an existing text file, one pair or an ordered
// list applied all or nothing, with the safeguards the model needs: path recovery by a unique
// workspace suffix, a uniqueness rule that lists the occurrences, a fuzzy fall-back that is
// refused when the file changed behind the model's back, stale-tag detection, no-op guards, a
// journal backup before the one write, and a result with a fresh tag and numbered excerpts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/files/write_tool.h"

namespace qm::file_tools {

struct EditItem {
  std::string old_string;
  std::string new_string;
  std::optional<bool> replace_all;
  static constexpr std::string_view json_name = "EditItem";
  static EditItem read_json(json::Record& r);
};

struct EditArgs {
  std::string path;
  std::optional<std::string> old_string;
  std::optional<std::string> new_string;
  std::optional<bool> replace_all;
  std::optional<std::vector<EditItem>> edits;
  std::optional<std::string> tag;
  static constexpr std::string_view json_name = "EditArgs";
  static EditArgs read_json(json::Record& r);
};

struct NormalizedEdit {
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
};

inline constexpr std::size_t kMaxEdits = 32;

// The replacements of a call in order, or the message that refuses the arguments.
std::expected<std::vector<NormalizedEdit>, std::string> normalize_edit_args(const EditArgs& args);

struct PathResolution {
  enum class Kind { Found, ResolvedBySuffix, NotFound, Ambiguous } kind = Kind::NotFound;
  fs::path path;                   // ResolvedBySuffix
  std::vector<fs::path> matches;   // Ambiguous: at most 5
};

PathResolution resolve_edit_path(const FileAccess& fsa, const std::string& requested,
                                 const std::optional<fs::path>& workspace);

class EditTool final : public agent::Tool {
 public:
  explicit EditTool(ChangeToolSettings settings) : settings_(std::move(settings)) {}
  std::string name() const override { return "edit"; }
  std::string description() const override;
  agent::ToolSchema schema() const override;
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

  // The result text, or the message of the failure (without the "Edit error: " prefix).
  std::expected<std::string, std::string> run(const EditArgs& args) const;

 private:
  ChangeToolSettings settings_;
};

}  // namespace qm::file_tools
