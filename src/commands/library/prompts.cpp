/*
 * Carries out the prompt library commands on the synced database. Each typed function takes a
 * connection for one catalog call and returns what that call returns; the rules for rows are kept
 * in the catalog. The `ipc` handlers read the arguments by name, call the typed function and
 * answer a record, a list, or null.
 */
#include "src/commands/library/prompts.h"

#include "src/commands/library/common.h"
#include "src/db/catalog/prompts.h"

namespace qm::commands::library {

catalog::Prompt create_prompt(state::AppState& st, const catalog::CreatePromptRequest& req) {
  // The handle from `synced` is a temporary that lives to the end of the full expression, so the
  // connection stays held until the catalog call has returned.
  return catalog::insert_prompt(*synced(st), req);
}

std::optional<catalog::Prompt> get_prompt(state::AppState& st, const std::string& id) {
  return catalog::load_prompt(*synced(st), id);
}

std::vector<catalog::Prompt> list_prompts(state::AppState& st) { return catalog::load_all_prompts(*synced(st)); }

std::vector<catalog::Prompt> list_prompts_by_category(state::AppState& st, const std::string& category) {
  return catalog::load_prompts_by_category(*synced(st), category);
}

// Takes the same request type as `create_prompt`, so a caller sends the whole set of fields and
// not a patch.
catalog::Prompt update_prompt(state::AppState& st, const std::string& id, const catalog::CreatePromptRequest& req) {
  return catalog::save_prompt(*synced(st), id, req);
}

// No wanted state is passed, only the id; the returned record tells the caller which way the star
// now stands.
catalog::Prompt toggle_prompt_star(state::AppState& st, const std::string& id) {
  return catalog::toggle_prompt_starred(*synced(st), id);
}

void delete_prompt(state::AppState& st, const std::string& id) { catalog::soft_delete_prompt(*synced(st), id); }

namespace ipc {

ordered_json create_prompt(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreatePromptRequest>("req");
  return library::create_prompt(st, req).to_json();
}

ordered_json get_prompt(commands::Call& call) {
  auto& st = app_state(call);
  // An unknown id is an ordinary answer here, JSON null, unlike in `update_prompt`, where it is an
  // error.
  return record_or_null(library::get_prompt(st, call.arg<std::string>("id")));
}

ordered_json list_prompts(commands::Call& call) { return records_json(library::list_prompts(app_state(call))); }

ordered_json list_prompts_by_category(commands::Call& call) {
  auto& st = app_state(call);
  return records_json(library::list_prompts_by_category(st, call.arg<std::string>("category")));
}

ordered_json update_prompt(commands::Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto req = call.arg<catalog::CreatePromptRequest>("req");
  return library::update_prompt(st, id, req).to_json();
}

ordered_json toggle_prompt_star(commands::Call& call) {
  auto& st = app_state(call);
  return library::toggle_prompt_star(st, call.arg<std::string>("id")).to_json();
}

ordered_json delete_prompt(commands::Call& call) {
  auto& st = app_state(call);
  // The `library::` prefix picks the typed function; the plain name would find this handler.
  library::delete_prompt(st, call.arg<std::string>("id"));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::library
