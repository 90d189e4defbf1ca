/*
 * Carries out the input and translation history commands in two layers. Typed functions take a
 * connection from the device-local pool and leave the SQL to the catalog; the handlers in `ipc`
 * read the arguments, call the typed function of the same name and turn its result into JSON.
 * Commands without a result answer JSON null.
 */
#include "src/commands/library/histories.h"

#include "src/commands/library/common.h"
#include "src/db/catalog/histories.h"

namespace qm::commands::library {

void add_prompt_history_entry(state::AppState& st, const std::string& content) {
  // White space alone takes no connection from the pool.
  if (catalog::trim_unicode_space(content).empty()) return;
  // The text goes on as it came: the trimmed form above serves only the emptiness test.
  catalog::insert_prompt_history(*local(st), content);
}

std::vector<std::string> get_prompt_history(state::AppState& st) {
  return catalog::load_prompt_history(*local(st));
}

std::optional<catalog::TranslationHistoryEntry> add_translation_history_entry(
    state::AppState& st, const catalog::CreateTranslationHistoryRequest& req) {
  // Both texts are tested before a connection is taken, so a translation that is blank on either
  // side never reaches the database.
  if (catalog::trim_unicode_space(req.source_text).empty() ||
      catalog::trim_unicode_space(req.translated_text).empty())
    return std::nullopt;
  return catalog::insert_translation_history(*local(st), req);
}

std::vector<catalog::TranslationHistoryEntry> list_translation_history(state::AppState& st) {
  return catalog::load_translation_history(*local(st));
}

void delete_translation_history_entry(state::AppState& st, const std::string& id) {
  catalog::delete_translation_history_row(*local(st), id);
}

void clear_translation_history(state::AppState& st) { catalog::clear_translation_history_rows(*local(st)); }

namespace ipc {

ordered_json add_prompt_history_entry(commands::Call& call) {
  auto& st = app_state(call);
  // The `library::` prefix is needed: inside `ipc` the plain name finds this handler, which takes
  // a Call.
  library::add_prompt_history_entry(st, call.arg<std::string>("content"));
  return nullptr;
}

ordered_json get_prompt_history(commands::Call& call) {
  // Starts as an array because a default JSON value is null; an empty history must answer [].
  ordered_json out = ordered_json::array();
  for (auto& text : library::get_prompt_history(app_state(call))) out.push_back(std::move(text));
  return out;
}

ordered_json add_translation_history_entry(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateTranslationHistoryRequest>("req");
  // A skipped entry is no error: the empty optional becomes JSON null.
  return record_or_null(library::add_translation_history_entry(st, req));
}

ordered_json list_translation_history(commands::Call& call) {
  return records_json(library::list_translation_history(app_state(call)));
}

ordered_json delete_translation_history_entry(commands::Call& call) {
  auto& st = app_state(call);
  library::delete_translation_history_entry(st, call.arg<std::string>("id"));
  return nullptr;
}

ordered_json clear_translation_history(commands::Call& call) {
  library::clear_translation_history(app_state(call));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::library
