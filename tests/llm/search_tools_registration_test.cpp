// The grep and glob rows of the agent assembly: both switches give both tools, in
// registration order, with the turn's working directory as their default root.

#include <gtest/gtest.h>

#include "src/llm/agent_builder.h"

namespace qm::llm {
namespace {

TEST(SearchToolRegistration, GrepAndGlobAreBuiltWithTheirWorkingDirectories) {
  AgentConfig config;
  config.enabled_tools.emplace("grep");
  config.enabled_tools.emplace("glob");
  config.grep_working_dir = "/srv/project";
  const auto agent = assemble_agent(agent::AgentBuilder(std::shared_ptr<const providers::CompletionModel>()), config);
  ASSERT_EQ(agent.tools().size(), 2u);
  EXPECT_EQ(agent.tools()[0]->name(), "grep");
  EXPECT_EQ(agent.tools()[1]->name(), "glob");
  EXPECT_NE(agent.tools()[0]->parameters().dump().find("(defaults to: /srv/project)"), std::string::npos);
  EXPECT_NE(agent.tools()[1]->parameters().dump().find("(defaults to home directory)"), std::string::npos);
}

}  // namespace
}  // namespace qm::llm
