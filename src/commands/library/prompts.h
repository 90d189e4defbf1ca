#pragma once
// Prompt library commands: the user's named, reusable prompt texts. A deleted prompt stays a
// tombstone that no command shows, edits or stars again.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

catalog::Prompt create_prompt(state::AppState& st, const catalog::CreatePromptRequest& req);
std::optional<catalog::Prompt> get_prompt(state::AppState& st, const std::string& id);
std::vector<catalog::Prompt> list_prompts(state::AppState& st);  // by category (none first), name
std::vector<catalog::Prompt> list_prompts_by_category(state::AppState& st, const std::string& category);
// "Prompt not found" for an id without a live prompt; a tombstone is left as it is.
catalog::Prompt update_prompt(state::AppState& st, const std::string& id, const catalog::CreatePromptRequest& req);
catalog::Prompt toggle_prompt_star(state::AppState& st, const std::string& id);
void delete_prompt(state::AppState& st, const std::string& id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler create_prompt, get_prompt, list_prompts, list_prompts_by_category, update_prompt, toggle_prompt_star,
    delete_prompt;
}  // namespace ipc

}  // namespace qm::commands::library
