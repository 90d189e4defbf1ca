/*
 * Serves the commands that create, change, read, list and delete assistants. Each typed function
 * makes one store call on a connection from `synced(st)`, and the handler of the same name in
 * `ipc` reads the arguments and turns the result into JSON. Handlers call through `library::`,
 * because the bare name would find the handler itself.
 */
#include "src/commands/library/assistants.h"

#include "src/commands/library/common.h"
#include "src/db/catalog/assistants.h"

namespace qm::commands::library {

catalog::Assistant create_assistant(state::AppState& st, const catalog::CreateAssistantRequest& req) {
  return catalog::insert_assistant(*synced(st), req);
}

catalog::Assistant update_assistant(state::AppState& st, const std::string& id,
                                    const catalog::CreateAssistantRequest& req) {
  // Changing takes the same request type as creating; the record to change is named by the
  // separate id.
  return catalog::update_assistant_record(*synced(st), id, req);
}

std::optional<catalog::Assistant> get_assistant(state::AppState& st, const std::string& id) {
  return catalog::load_assistant(*synced(st), id);
}

std::vector<catalog::Assistant> list_assistants(state::AppState& st) {
  return catalog::list_assistant_records(*synced(st));
}

void delete_assistant(state::AppState& st, const std::string& id) {
  catalog::soft_delete_assistant(*synced(st), id);
}

namespace ipc {

ordered_json create_assistant(commands::Call& call) {
  // Bound by reference, so the command works on the shared state and not on a copy.
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateAssistantRequest>("req");
  return library::create_assistant(st, req).to_json();
}

ordered_json update_assistant(commands::Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto req = call.arg<catalog::CreateAssistantRequest>("req");
  return library::update_assistant(st, id, req).to_json();
}

ordered_json get_assistant(commands::Call& call) {
  auto& st = app_state(call);
  return record_or_null(library::get_assistant(st, call.arg<std::string>("id")));
}

ordered_json list_assistants(commands::Call& call) {
  return records_json(library::list_assistants(app_state(call)));
}

ordered_json delete_assistant(commands::Call& call) {
  auto& st = app_state(call);
  library::delete_assistant(st, call.arg<std::string>("id"));
  // Reached only when the deletion did not throw; JSON null stands for success without a result.
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::library
