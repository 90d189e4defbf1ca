#include "src/llm/tools/skill_tool.h"

#include <filesystem>

#include "agent-core/providers/context_pruning.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"
#include "src/llm/agent_builder.h"
#include "src/skills/skill_files.h"
#include "src/skills/skill_md.h"

namespace qm::llm {
namespace {

using SkillCatalog = std::vector<std::shared_ptr<const SkillRecord>>;

// The first `limit` code points of UTF-8 text, and whether anything was cut.
std::pair<std::string, bool> cap_skill_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return {text.substr(0, i), true};
    ++count;
  }
  return {text, false};
}

class SkillTool final : public agent::Tool {
 public:
  explicit SkillTool(SkillCatalog catalog) : catalog_(std::move(catalog)) {}

  std::string name() const override { return "skill"; }

  std::string description() const override {
    std::string out = "Load the full instructions of a skill. Available skills:";
    for (const auto& s : catalog_) {
      out += "\n- " + s->name;
      if (s->description) out += ": " + providers::truncate_single_line(*s->description, 120);
    }
    return out;
  }

  agent::ToolSchema schema() const override {
    return agent::Json{{"type", "object"},
                       {"properties", {{"name", {{"type", "string"}, {"description", "The skill's name"}}}}},
                       {"required", agent::Json::array({"name"})}};
  }

  agent::ToolResult call(const agent::Json& args, const agent::ToolContext&) const override {
    if (!args.is_object() || !args.contains("name") || !args["name"].is_string())
      return std::unexpected(agent::ToolError{"Missing required parameter: name"});
    const std::string wanted = args["name"].get<std::string>();
    const SkillRecord* hit = nullptr;
    for (const auto& s : catalog_)
      if (s->name == wanted) {
        hit = s.get();
        break;
      }
    if (!hit) {
      // Else the one entry equal ignoring ASCII case; two such entries are no answer.
      const SkillRecord* loose = nullptr;
      std::size_t matches = 0;
      for (const auto& s : catalog_)
        if (text::ascii_lower(s->name) == text::ascii_lower(wanted)) {
          loose = s.get();
          ++matches;
        }
      if (matches == 1) hit = loose;
    }
    if (!hit) {
      std::string names;
      for (const auto& s : catalog_) names += (names.empty() ? "" : ", ") + s->name;
      return agent::text_output("Unknown skill: " + wanted + ". Available skills: " + names);
    }
    auto read = skills::read_skill_md(std::filesystem::path(hit->path).parent_path());
    if (!read && read.error().refused)
      return agent::text_output("Skill '" + hit->name + "' was not loaded: " + read.error().text);
    if (!read) return agent::text_output("Skill '" + hit->name + "' has no files on this device");
    auto parsed = skills::parse_skill_md(qm::text::utf8_lossy(*read));
    auto [instructions, cut] = cap_skill_chars(parsed.body, kSkillInstructionsLimit);
    std::string folder = std::filesystem::path(hit->path).parent_path().string();
    std::string out = "Skill: " + hit->name + "\nFolder: " + folder + "\n\n" + instructions;
    if (cut)
      out += "\n\n[The instructions were cut at " + std::to_string(kSkillInstructionsLimit) + " characters]";
    return agent::text_output(std::move(out));
  }

 private:
  SkillCatalog catalog_;
};

}  // namespace

agent::ToolHandle build_skill_tool(const AgentConfig& config) {
  if (!config.skills) return nullptr;
  return std::make_shared<SkillTool>(*config.skills);
}

}  // namespace qm::llm
