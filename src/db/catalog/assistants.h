#pragma once
// Assistant store: `assistants` with their tool links (`assistant_tools`) and skill links
// (`assistant_skills`). Links keep the order the caller gave them.

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

// A live assistant with its preset (absent when none is set or the preset was deleted), its
// live tool ids and skill ids.
std::optional<Assistant> load_assistant(db::Connection& conn, const std::string& id);
std::vector<Assistant> list_assistant_records(db::Connection& conn);  // newest first
// Without a preset id the live default preset is taken. Row and links are written together.
Assistant insert_assistant(db::Connection& conn, const CreateAssistantRequest& req);
// Replaces every column of a live assistant; links only when the request carries the lists.
Assistant update_assistant_record(db::Connection& conn, const std::string& id,
                                  const CreateAssistantRequest& req);
void soft_delete_assistant(db::Connection& conn, const std::string& id);

// Replace an assistant's links as a whole, in the given order (a repeated id counts once).
void set_assistant_tools(db::Connection& conn, const std::string& assistant_id,
                         const std::vector<std::string>& tool_ids);
void set_assistant_skills(db::Connection& conn, const std::string& assistant_id,
                          const std::vector<std::string>& skill_ids);
std::vector<std::string> load_assistant_tool_ids(db::Connection& conn, const std::string& assistant_id);
std::vector<std::string> fetch_assistant_skill_ids(db::Connection& conn, const std::string& assistant_id);

}  // namespace qm::catalog
