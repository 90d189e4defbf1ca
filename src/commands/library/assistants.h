#pragma once
// Assistant commands: one typed function per IPC command, named as the command, and its
// handler for the router table (namespace `ipc`), which reads the arguments and writes the
// answer.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

// Row and links are written in one transaction; without a preset id the live default preset
// is taken. Fails with "Failed to retrieve created assistant" when the row cannot be read back.
catalog::Assistant create_assistant(state::AppState& st, const catalog::CreateAssistantRequest& req);
// Every column comes from the request; link lists only when given. "Assistant not found" for
// an id without a live assistant, and then nothing is written.
catalog::Assistant update_assistant(state::AppState& st, const std::string& id,
                                    const catalog::CreateAssistantRequest& req);
std::optional<catalog::Assistant> get_assistant(state::AppState& st, const std::string& id);
std::vector<catalog::Assistant> list_assistants(state::AppState& st);  // newest first
// Soft-deletes the assistant and its live tool and skill links, all at one time, atomically.
void delete_assistant(state::AppState& st, const std::string& id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler create_assistant, update_assistant, get_assistant, list_assistants, delete_assistant;
}  // namespace ipc

}  // namespace qm::commands::library
