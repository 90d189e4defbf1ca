#pragma once
// Prompt store: the user's library of reusable prompts (`prompts`).

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

std::optional<Prompt> load_prompt(db::Connection& conn, const std::string& id);
std::vector<Prompt> load_all_prompts(db::Connection& conn);  // by category (none first), then name
std::vector<Prompt> load_prompts_by_category(db::Connection& conn, const std::string& category);
Prompt insert_prompt(db::Connection& conn, const CreatePromptRequest& req);  // never starred
// Replace the fields of a live prompt, or flip its star; a deleted id is "Prompt not found".
Prompt save_prompt(db::Connection& conn, const std::string& id, const CreatePromptRequest& req);
Prompt toggle_prompt_starred(db::Connection& conn, const std::string& id);
void soft_delete_prompt(db::Connection& conn, const std::string& id);

}  // namespace qm::catalog
