/*
 * Lists or restores the files a chat turn changed, working on the conversation's history folder
 * without the application state. The typed functions check the conversation id before looking up a
 * folder for it, then hand the folder and the message id to `file_tools`; the handlers turn the
 * results into JSON.
 */
#include "src/commands/file_history/file_history.h"

#include "agent-core/tools/files/frame.h"
#include "src/commands/common.h"
#include "src/services/storage.h"

namespace qm::commands {
namespace {

std::filesystem::path conversation_folder(const std::string& conversation_id) {
  auto dir = services::get_file_history_dir(conversation_id);
  if (!dir) throw commands::CommandError("App data directory unavailable");
  return *dir;
}

}  // namespace

ordered_json TurnFileEntry::to_json() const {
  ordered_json j;
  // An ordered_json keeps insertion order, so "path" is written before "existed".
  j["path"] = path;
  j["existed"] = existed;
  return j;
}

std::vector<TurnFileEntry> get_turn_file_history(const std::string& conversation_id,
                                                 const std::string& user_message_id) {
  // Checked before the folder look-up, so a refused id never becomes part of a path.
  if (!file_tools::is_safe_component(conversation_id)) return {};
  std::vector<TurnFileEntry> out;
  // A JSON string must be valid UTF-8 to be written out, but a file name need not be. The
  // conversion is lossy, so a listed path can differ from the name on disk.
  for (const auto& e : file_tools::turn_file_history(conversation_folder(conversation_id), user_message_id))
    out.push_back({file_tools::utf8_lossy(e.path), e.existed});
  return out;
}

file_tools::RestoreTurnFilesResult restore_turn_files(const std::string& conversation_id,
                                                      const std::string& user_message_id) {
  // A refused id restores nothing and gives a default-constructed result.
  if (!file_tools::is_safe_component(conversation_id)) return {};
  return file_tools::restore_turn_history(conversation_folder(conversation_id), user_message_id);
}

namespace ipc {

ordered_json get_turn_file_history(commands::Call& call) {
  return records_json(commands::get_turn_file_history(call.arg<std::string>("conversationId"),
                                                      call.arg<std::string>("userMessageId")));
}

ordered_json restore_turn_files(commands::Call& call) {
  // The handler already runs on the command executor, away from the threads that answer IPC.
  return commands::restore_turn_files(call.arg<std::string>("conversationId"), call.arg<std::string>("userMessageId"))
      .to_json();
}

}  // namespace ipc
}  // namespace qm::commands
