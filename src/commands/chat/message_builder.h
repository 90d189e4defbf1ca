#pragma once
// The model's message list of one turn: the system message, the compaction note, the limited
// history of the active branch with its stored tool calls, results and reasoning (old bulky
// results cut down), and the new user message with its attachments. Only reads the database
// and never fails: a piece that cannot be read is left out and the turn goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/commands/chat/inputs.h"
#include "platform/text/xml.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"
#include "src/llm/llm.h"

namespace qm::commands::chat {

inline constexpr std::string_view kMessageBuilderTarget = "quillmere_desktop_lib::commands::chat::message_builder";
inline constexpr std::string_view kDefaultSystemPrompt = "You are a helpful, harmless, and honest AI assistant.";

using LlmMessage = llm::ModelMessage;

// One file of the new message, ready for the model.
struct FileInput {
  std::string name;
  std::string text;  // the text, or the text extracted from a document; may be empty
  std::string mime_type;
  std::optional<std::string> binary;  // the raw bytes of a document
};

struct BuildInput {
  std::string conversation_id;
  std::string user_message_id;  // already stored; left out of the history
  std::string message_text;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<bool> include_history;  // absent counts as true
  std::optional<std::int64_t> context_message_count;
  std::vector<ImageAttachmentInput> images;
  std::vector<FileInput> files;
};

std::vector<LlmMessage> build_chat_messages(db::Connection& conn, const BuildInput& in);

// The user message that stands for a compacted earlier part of the conversation: the summary,
// and with a picture archive its head and tail texts and one image per frame.
LlmMessage build_compaction_note_message(const db::Compaction& compaction);

using text::xml_escape;

}  // namespace qm::commands::chat
