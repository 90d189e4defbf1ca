#pragma once
// Prompt store: the user's library of reusable prompts (`prompts`).

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Pool; }

namespace qm::catalog {

std::optional<Prompt> load_prompt(db::Pool& pool, const std::string& id);
std::vector<Prompt> load_all_prompts(db::Pool& pool);  // by category (none first), then name
std::vector<Prompt> load_prompts_by_category(db::Pool& pool, const std::string& category);
Prompt insert_prompt(db::Pool& pool, const CreatePromptRequest& req);  // never starred
// Replace the fields of a live prompt, or flip its star; a deleted id is "Prompt not found".
Prompt save_prompt(db::Pool& pool, const std::string& id, const CreatePromptRequest& req);
Prompt toggle_prompt_starred(db::Pool& pool, const std::string& id);
void soft_delete_prompt(db::Pool& pool, const std::string& id);

}  // namespace qm::catalog
