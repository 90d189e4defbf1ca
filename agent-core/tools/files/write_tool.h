#pragma once
// The `write` tool: creates a file or replaces its whole content with the model's text. It
// refuses protected targets, paths that look like a read selector or a list of paths, and
// existing machine-generated files; it makes missing parent folders, has the turn's journal
// back the file up first, and marks "#!" scripts executable.

#include <memory>
#include <optional>
#include <string>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/files/journal.h"

namespace qm::file_tools {

// What the write and edit tools of one turn hold.
struct ChangeToolSettings {
  std::optional<fs::path> workspace;           // the conversation's project root
  std::shared_ptr<const FileAccess> fs = new_local_file_access();
  std::shared_ptr<FileHistoryTurn> history;    // the turn's journal; none: no backups
  ProtectedWriteCheck protected_write;         // the path policy; empty: nothing is protected
  // The path policy's read block ("Read blocked: ..." or none). A file that may not be read is
  // still written as asked, but no result shows its content: no numbered lines, no
  // surrounding lines in a refusal, no content tag. Empty: every file is shown.
  ProtectedWriteCheck read_block;
};

struct WriteArgs {
  std::string path;
  std::string content;
  static constexpr std::string_view json_name = "WriteArgs";
  static WriteArgs read_json(json::Record& r);
};

class WriteTool final : public agent::Tool {
 public:
  explicit WriteTool(ChangeToolSettings settings) : settings_(std::move(settings)) {}
  std::string name() const override { return "write"; }
  std::string description() const override;
  agent::ToolSchema schema() const override;
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

  // The result text, or the message of the failure (without the "Write error: " prefix).
  std::expected<std::string, std::string> run(const WriteArgs& args) const;

 private:
  ChangeToolSettings settings_;
};

// "Path looks like a read selector ..." / "... multi-path list ..." or none.
std::optional<std::string> check_write_path_shape(std::string_view path);

// Lines as a line iterator counts them: "a\nb" and "a\nb\n" have 2, "" has 0, "\n" has 1.
std::size_t count_lines(std::string_view content);

}  // namespace qm::file_tools
