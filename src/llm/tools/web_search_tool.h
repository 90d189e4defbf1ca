#pragma once
// The model's web-search tool: one query, the engines' result pages, the hits as the one text
// form of a search. It stores nothing; the turn's stop ends a search in flight.

#include <optional>
#include <string>

#include "agent-core/agent/tool.h"
#include "src/web_search/search.h"

namespace qm::llm {

struct AgentConfig;

// Where result pages come from: the plain HTTP client (the read tool's raw fetch, 30 s, 20 MiB)
// and, for pages it cannot read, headless chromium when this machine has one.
web_search::PageSources search_page_sources();

inline constexpr const char* kWebSearchToolDescription =
    "Search the web for information using a search engine. Returns relevant search results with titles, URLs, and "
    "snippets.";

class WebSearchTool final : public agent::Tool {
 public:
  // Without sources, the tool takes `search_page_sources()` when it is called: finding a
  // browser walks the whole search path, which a turn that never searches should not pay.
  explicit WebSearchTool(web_search::Engine engine, std::optional<web_search::PageSources> sources = std::nullopt)
      : engine_(engine), sources_(std::move(sources)) {}

  std::string name() const override { return "web_search"; }
  std::string description() const override { return kWebSearchToolDescription; }
  agent::ToolSchema schema() const override;
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

 private:
  web_search::Engine engine_;
  std::optional<web_search::PageSources> sources_;
};

// The tool with the configuration's engine.
agent::ToolHandle build_web_search_tool(const AgentConfig& config);

}  // namespace qm::llm
