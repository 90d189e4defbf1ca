#include "src/chat/turn/skill_catalog.h"

#include "src/db/catalog/skills.h"
#include "src/llm/agent_builder.h"
#include "src/llm/tools/skill_tool.h"
#include "src/services/logger.h"

namespace qm::chat {
namespace {

constexpr std::string_view kSkillCatalogTarget = "quillmere_desktop_lib::chat::turn";

std::optional<std::string> skill_catalog_path(TurnTools& tools, const catalog::Skill& skill) {
  if (!tools.skill_roots_resolved) {
    tools.skill_roots = resolve_turn_skill_roots();
    tools.skill_roots_resolved = true;
  }
  const std::optional<skills::SkillRoots>& roots = tools.skill_roots;
  if (!roots) return std::nullopt;
  auto file = skills::find_skill_file(*roots, skill.source, skill.path);
  if (!file) {
    qm::log::info(kSkillCatalogTarget, "📋 [agent_streaming] Skill '{}' has no files on this device; skipping", skill.name);
    return std::nullopt;
  }
  return skills::path_text(*file);
}

void add_required_tools(const catalog::Skill& skill, TurnTools& tools, std::string_view kind) {
  for (const auto& id : skill.required_tool_ids)
    if (tools.add(id))
      qm::log::info(kSkillCatalogTarget, "🔧 [agent_streaming] Auto-enabling tool '{}' required by {} '{}'", id, kind, skill.name);
}

}  // namespace

std::optional<skills::SkillRoots> resolve_turn_skill_roots() {
  auto roots = skills::resolve_skill_roots();
  if (!roots) return std::nullopt;
  return std::move(*roots);
}

void add_assistant_skills(db::Connection& conn, const std::vector<std::string>& skill_ids, TurnTools& tools) {
  for (const auto& id : skill_ids) {
    std::optional<catalog::Skill> skill;
    try {
      skill = catalog::fetch_skill(conn, id);
    } catch (const std::exception&) {
      continue;
    }
    if (!skill || !skill->is_enabled || !skill->allow_model_invocation) continue;
    auto path = skill_catalog_path(tools, *skill);
    if (!path) continue;
    qm::log::info(kSkillCatalogTarget, "📋 [agent_streaming] Adding skill '{}' to catalog (path: {})", skill->name, *path);
    tools.skill_catalog.push_back({skill->name, *path, skill->description});
    add_required_tools(*skill, tools, "skill");
  }
}

void add_conversation_skills(db::Connection& conn, const std::vector<std::string>& skill_ids, TurnTools& tools) {
  for (const auto& id : skill_ids) {
    std::optional<catalog::Skill> skill;
    try {
      skill = catalog::fetch_skill(conn, id);
    } catch (const std::exception& e) {
      qm::log::warn(kSkillCatalogTarget, "⚠️ [agent_streaming] Failed to load conversation skill '{}': {}", id, e.what());
      continue;
    }
    if (!skill) {
      qm::log::warn(kSkillCatalogTarget, "⚠️ [agent_streaming] Conversation skill '{}' not found", id);
      continue;
    }
    if (!skill->is_enabled || !skill->allow_model_invocation) continue;
    auto path = skill_catalog_path(tools, *skill);
    if (!path) continue;
    bool listed = false;
    for (const auto& e : tools.skill_catalog) listed |= e.path == *path;
    if (!listed) {
      qm::log::info(kSkillCatalogTarget, "📋 [agent_streaming] Adding conversation skill '{}' to catalog", skill->name);
      tools.skill_catalog.push_back({skill->name, *path, skill->description});
    }
    add_required_tools(*skill, tools, "conversation skill");
  }
}

void hand_over_skill_catalog(const TurnTools& tools, llm::AgentConfig& config) {
  if (tools.skill_catalog.empty()) return;
  std::vector<std::shared_ptr<const llm::SkillRecord>> records;
  for (const auto& e : tools.skill_catalog)
    records.push_back(std::make_shared<const llm::SkillRecord>(llm::SkillRecord{e.name, e.path, e.description}));
  config.skills = std::move(records);
}

}  // namespace qm::chat
