#include "src/llm/tools/web_fetch_tool.h"

#include "agent-core/tools/files/frame.h"
#include "platform/json/strict.h"
#include "src/llm/agent_builder.h"
#include "src/web_fetch/extract.h"
#include "src/web_fetch/fetch.h"

namespace qm::llm {
namespace {

struct WebFetchArgs {
  std::string url;

  static constexpr std::string_view json_name = "WebFetchArgs";
  static WebFetchArgs read_json(qm::json::Record& r) {
    WebFetchArgs a;
    a.url = r.req<std::string>("url");
    return a;
  }
};

}  // namespace

std::string WebFetchTool::description() const {
  return "Fetch and extract content from web pages. Returns cleaned text content suitable for reading articles "
         "and documentation.";
}

agent::ToolSchema WebFetchTool::schema() const {
  // Built once: every turn hands the model the same schema.
  static const agent::ToolSchema schema{agent::Json{
      {"type", "object"},
      {"properties", {{"url", {{"type", "string"}, {"description", "The http or https URL of the page to fetch"}}}}},
      {"required", {"url"}}}};
  return schema;
}

agent::ToolResult WebFetchTool::call(const agent::Json& args, const agent::ToolContext& ctx) const {
  auto parsed = file_tools::parse_tool_args<WebFetchArgs>(args);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string& url = parsed->url;
  auto fail = [&](const std::string& error) {
    return std::unexpected(agent::ToolError{"Fetch failed for " + url + ": " + error});
  };
  auto page = web_fetch::fetch_page(url, config_, ctx.cancel);
  if (!page) return fail(page.error());
  auto extracted = web_fetch::extract_page(*page, ctx.cancel);
  if (!extracted) return fail(extracted.error());
  const std::string& title = extracted->title.empty() ? page->final_url : extracted->title;
  std::string text = "# " + title + "\nSource: " + page->final_url + "\n\n" + extracted->text;
  return agent::text_output(web_fetch::cut_for_model(std::move(text)));
}

agent::ToolHandle build_web_fetch_tool(const AgentConfig& config) {
  return std::make_shared<WebFetchTool>(config.web_fetch_config.value_or(web_fetch::FetchConfig{}));
}

}  // namespace qm::llm
