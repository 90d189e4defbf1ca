#pragma once
// The `read` tool: one local file, one http(s) URL or one conversation reference, always
// answered as text. Images, video frames and scanned pages travel inside that text as
// "data:{mime};base64,{data}" lines, which the provider layer turns into image content.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/read/files.h"
#include "agent-core/tools/read/read_args.h"
#include "agent-core/tools/read/services.h"

namespace qm::agent::read {

std::string read_tool_description();
ToolSchema read_tool_parameters();

// The reason a read of `path` is refused by the path policy, or nothing.
using ReadBlockReason = file_tools::ProtectedWriteCheck;
// The reason a read of the open file with this status (reached as `path`) is refused by its
// identity: another name (hard link) of a read-blocked file. Nothing: it may be read.
using LinkedBlockReason = std::function<std::optional<std::string>(
    const struct stat& st, const std::filesystem::path& path, const std::optional<std::filesystem::path>& workspace)>;

struct ReadToolOptions {
  std::optional<std::filesystem::path> workspace;
  std::shared_ptr<const VisionHelper> vision;
  std::shared_ptr<const UrlFetcher> url_fetcher;
  std::shared_ptr<const ReferenceLookup> references;
  // Whether the chat model accepts images; unknown counts as yes.
  std::optional<bool> model_supports_vision;
  ReadBlockReason block_reason;  // none: no path is refused
  LinkedBlockReason linked_block;  // none: files are judged by their names only
  ReadFiles files = local_read_files();
};

// The outcome of one read: a result text for the model, or a failure text.
using ReadOutcome = std::expected<std::string, std::string>;

class ReadTool final : public Tool {
 public:
  explicit ReadTool(ReadToolOptions options) : o_(std::move(options)) {}

  std::string name() const override { return "read"; }
  std::string description() const override { return read_tool_description(); }
  ToolSchema schema() const override { return read_tool_parameters(); }
  ToolResult call(const Json& args, const ToolContext& ctx) const override;

  // The read itself, after argument parsing.
  ReadOutcome run(const ReadArgs& args, const rt::CancellationToken& cancel) const;

  const ReadToolOptions& options() const { return o_; }
  bool model_takes_images() const { return o_.model_supports_vision.value_or(true); }

 private:
  ReadToolOptions o_;
};

}  // namespace qm::agent::read
