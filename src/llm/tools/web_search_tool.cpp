/*
 * Runs one model query through the web search module and turns the hits into a single text. The
 * tool checks and trims its arguments first, picks the page sources, then searches under the
 * turn's cancellation token. Refusals and search failures alike come back as a ToolError, so the
 * model reads them as text.
 */
#include "src/llm/tools/web_search_tool.h"

#include "platform/text/ascii.h"
#include "src/llm/agent_builder.h"
#include "src/llm/tools/read_tool_factory.h"

namespace qm::llm {

web_search::PageSources search_page_sources() {
  web_search::PageSources sources;
  sources.plain = [](const std::string& url, const rt::CancellationToken& cancel)
      -> std::expected<std::string, std::string> {
    auto page = ReadUrlFetcher().fetch(url, cancel);
    if (!page) return std::unexpected(page.error());
    // The page is a local that ends here, so its body is moved out, not copied.
    return std::move(page->body);
  };
  sources.browser = web_search::browser_page_source();
  return sources;
}

agent::ToolSchema WebSearchTool::schema() const {
  // Built once: every turn hands the model the same schema.
  static const agent::ToolSchema schema{agent::Json{
      {"type", "object"},
      {"properties", {{"query", {{"type", "string"}, {"description", "The search query"}}}}},
      {"required", agent::Json::array({"query"})}}};
  return schema;
}

agent::ToolResult WebSearchTool::call(const agent::Json& args, const agent::ToolContext& ctx) const {
  if (!args.is_object() || !args.contains("query") || !args["query"].is_string())
    return std::unexpected(agent::ToolError{"Invalid arguments: `query` must be a string"});
  // Trimming comes before the emptiness test, so a query of blanks alone is refused without a
  // search.
  const std::string query(text::trim_ascii(args["query"].get_ref<const std::string&>()));
  if (query.empty()) return std::unexpected(agent::ToolError{"Search query is empty"});
  auto found = web_search::search_web(query, engine_, web_search::kDefaultMaxResults,
                                      sources_ ? *sources_ : search_page_sources(), ctx.cancel);
  if (!found) return std::unexpected(agent::ToolError{"Web search failed: " + found.error()});
  return agent::text_output(web_search::format_search_results(*found));
}

agent::ToolHandle build_web_search_tool(const AgentConfig& config) {
  // The two enumerations share their order.
  const auto engine = static_cast<web_search::Engine>(static_cast<int>(config.search_provider));
  return std::make_shared<WebSearchTool>(engine);
}

}  // namespace qm::llm
