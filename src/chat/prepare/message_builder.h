#pragma once
// The model's message list of one turn: the system message, the compaction note, the limited
// history of the active branch with its stored tool calls, results and reasoning (old bulky
// results cut down), and the new user message with its attachments. Only reads the database
// and never fails: a piece that cannot be read is left out and the turn goes on.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/chat/prepare/inputs.h"
#include "platform/text/xml.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"
#include "src/llm/llm.h"

namespace qm::chat {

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

// Where bash copies of attachments come from (the attachments folder) and go (the
// conversation's sandbox scratch folder joined with "attachments").
struct BashCopyTarget {
  std::filesystem::path attachments_folder;
  std::filesystem::path copy_folder;
};

// How much of one file of the new message goes into the prompt.
struct AttachmentPlacement {
  enum Kind { Inline, Truncated, ReferenceOnly };
  Kind kind = Inline;
  std::size_t shown = 0;  // Truncated: the lines shown
  std::size_t total = 0;  // Truncated: the lines of the whole text
  bool operator==(const AttachmentPlacement&) const = default;
};

// One line of the attachments note.
struct AttachmentNoteEntry {
  std::string name;
  std::string mime;
  std::string path;          // attachment://...
  std::string storage_path;  // or empty
  std::optional<std::string> preview;
  std::optional<std::string> bash_path;
  std::optional<std::string> note;
  std::uint64_t size = 0;
};

struct FileAttachmentPlan {
  std::vector<FileInput> inline_files;
  std::vector<AttachmentNoteEntry> entries;
};

struct BuildInput {
  std::string conversation_id;
  std::string user_message_id;  // already stored; left out of the history
  std::string message_text;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<bool> include_history;  // absent counts as true
  bool first_message = false;  // the user message has no parent: there is no history to read
  std::optional<std::int64_t> context_message_count;
  std::vector<ImageAttachmentInput> images;
  std::vector<FileInput> files;
  std::vector<std::optional<std::string>> file_storage_paths;  // one per file; absent where not stored
  bool read_tool_available = false;
  std::optional<BashCopyTarget> bash_copy_target;
};

std::vector<LlmMessage> build_chat_messages(db::Connection& conn, const BuildInput& in);

// The user message that stands for a compacted earlier part of the conversation: the summary,
// and with a picture archive its head and tail texts and one image per frame.
LlmMessage build_compaction_note_message(const db::Compaction& compaction);

using text::xml_escape;

// Wide (CJK, kana, Hangul) characters count one token each, all others a quarter, rounded up.
std::uint64_t estimate_prompt_tokens(std::string_view text);

// The last component's extension, ASCII-lower-cased, is "csv" or "tsv" (".csv" has none).
bool is_delimited_text_name(std::string_view name);

// "attachment://" and the storage path's last component; none without a usable one.
std::optional<std::string> attachment_reference(std::string_view storage_path);

// The placement of each file: all inline without the read tool; otherwise within a prompt
// budget of 16,000 tokens, at most 8,000 per whole file and 4,000 per cut file.
std::vector<AttachmentPlacement> place_file_attachments(const std::vector<FileInput>& files, bool read_tool_available);

// The inline parts and the note entries of the new message's files, both in file order.
FileAttachmentPlan plan_file_attachments(const std::vector<FileInput>& files,
                                         const std::vector<std::optional<std::string>>& file_storage_paths,
                                         bool read_tool_available);

// The <attachments> block; empty without entries.
std::string format_attachments_note(const std::vector<AttachmentNoteEntry>& entries);

// Copies each CSV or TSV entry's stored file into the copy folder, as "{stem}-{name}" (a name
// never leaves the folder), reusing a copy of the same size, and sets its bash_path.
void copy_attachments_for_bash(const BashCopyTarget& target, std::vector<AttachmentNoteEntry>& entries);

// The note for the stored attachments of one earlier user message; none without entries.
std::optional<std::string> build_history_attachments_note(const std::vector<db::FileAttachment>& files,
                                                          const std::optional<BashCopyTarget>& target);

// Earlier user messages' attachments, keyed by message id, read with one statement per 800
// ids. Throws on a failed statement.
inline constexpr std::size_t kAttachmentQueryChunk = 800;
std::map<std::string, std::vector<db::FileAttachment>> load_history_attachments(db::Connection& conn,
                                                                                 const std::vector<std::string>& message_ids);

}  // namespace qm::chat
