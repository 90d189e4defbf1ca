#pragma once
// The turn file-history commands: what one chat turn's file tools changed, and undoing it
// together with every later turn of the conversation. Files only: no database, no event.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/tools/files/journal.h"
#include "src/commands/call.h"

namespace qm::commands {

// One changed file of a turn.
struct TurnFileEntry {
  std::string path;
  bool existed = false;
  nlohmann::ordered_json to_json() const;
};

// An unsafe conversation id gives an empty list; "App data directory unavailable" when the
// application-data folder cannot be resolved.
std::vector<TurnFileEntry> get_turn_file_history(const std::string& conversation_id, const std::string& user_message_id);
file_tools::RestoreTurnFilesResult restore_turn_files(const std::string& conversation_id,
                                                      const std::string& user_message_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_turn_file_history, restore_turn_files;
}  // namespace ipc

}  // namespace qm::commands
