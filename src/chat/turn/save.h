#pragma once
// Saving a turn's reply: the message row with its full-text row, its thinking steps, tool calls
// and text blocks, written in one transaction so that a reply is stored whole or not at all.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/chat/turn/chunks.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"
#include "src/services/attachment_blobs.h"

namespace qm::chat {

// The final values of a streamed turn.
struct TurnOutcome {
  std::string content;
  std::optional<std::string> reasoning;
  std::optional<std::string> notice;  // the stream's error text, or the notice a finished stream carried
  std::optional<std::int64_t> tokens;
  bool stream_failed = false;
  bool cancelled = false;
};

struct ReplyOwner {
  // Folder that storage paths ("files/<hash>.<ext>") of generated images are relative to;
  // empty for the application's attachments folder.
  std::string attachments_dir;
  std::string conversation_id;
  std::string user_message_id;  // the reply's parent
  std::optional<std::string> model_participant_id;
  std::optional<std::string> assistant_id;
};

// A data URL split into its MIME type (the header up to ";", maybe empty) and its decoded
// bytes (strict standard base64).
struct DataUrlImage {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};
enum class DataUrlError { NotDataUrl, InvalidFormat, Decode };
struct DataUrlFailure {
  DataUrlError kind;
  std::string detail;  // the decoder's error for Decode
};
std::expected<DataUrlImage, DataUrlFailure> parse_image_data_url(std::string_view url);

// The file extension of a MIME type, "bin" for one not known (one table, kept with the
// stored-attachment names).
using services::mime_to_extension;

// Closes the open reasoning segment (under its reserved order), then the open text segment
// (under the next display order).
void close_open_segments(TurnAccumulators& acc);

// Writes the reply. Fails, leaving nothing stored, when the message row or the commit cannot be
// written; a step row that cannot be written is logged and left out. The outcome's content
// is moved into the message row (a reply is never held twice while it is written).
std::expected<db::Message, std::string> save_reply(db::Connection& conn, const ReplyOwner& owner,
                                                   TurnOutcome& outcome, TurnAccumulators& acc,
                                                   const McpToolServers& servers);

}  // namespace qm::chat
