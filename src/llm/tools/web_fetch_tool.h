#pragma once
// The `web_fetch` tool: one page through the configured fetch tiers, as Markdown for the model.

#include <string>

#include "agent-core/agent/tool.h"
#include "src/web_fetch/config.h"

namespace qm::llm {

struct AgentConfig;

class WebFetchTool final : public agent::Tool {
 public:
  explicit WebFetchTool(web_fetch::FetchConfig config) : config_(std::move(config)) {}

  std::string name() const override { return "web_fetch"; }
  std::string description() const override;
  agent::ToolSchema schema() const override;
  // "# {title}\nSource: {final url}\n\n{markdown}", at most 100,000 characters; a failure is
  // "Fetch failed for {url}: {error}". Stored nowhere.
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

 private:
  web_fetch::FetchConfig config_;
};

agent::ToolHandle build_web_fetch_tool(const AgentConfig& config);

}  // namespace qm::llm
