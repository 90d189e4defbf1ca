#include "src/chat/turn/save.h"

#include <filesystem>
#include <fstream>

#include "agent-core/providers/thinking.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/blake3.h"
#include "src/services/attachment_blobs.h"
#include "src/services/storage.h"
#include "src/db/conversations/attachments.h"
#include "src/services/logger.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "platform/time/rfc3339.h"

namespace qm::chat {
namespace {

constexpr std::string_view kSaveLogTarget = "quillmere_desktop_lib::chat::turn";

// The row id of a tool call: the id the model stream gave it, unless a row of another reply
// already holds that id (providers reuse ids such as "call_0" across turns); then the id is
// scoped by the message, so neither row is lost or overwritten.
std::string tool_call_row_id(db::Connection& conn, const std::string& message_id, const std::string& call_id) {
  if (!conn.query_opt("SELECT 1 FROM tool_calls WHERE id = ?", call_id)) return call_id;
  return message_id + ":" + call_id;
}

// Runs one step row's writes in a savepoint, so that a row that fails leaves nothing half
// written and the rest of the reply still lands.
template <class F>
void in_savepoint(db::Connection& conn, F&& write) {
  db::Transaction step(conn);
  write();
  step.commit();
}

// The folder generated images go to: the turn's, or the application's when the turn names none.
std::expected<std::filesystem::path, std::string> image_folder(const std::string& attachments_dir) {
  if (attachments_dir.empty()) return services::get_attachments_dir();
  return std::filesystem::path(attachments_dir);
}

// Stores one generated image and links it to the message; failures are logged and skipped.
void save_generated_image(db::Connection& conn, const std::string& attachments_dir, const std::string& message_id,
                          const std::string& url, std::size_t index) {
  const std::size_t n = index + 1;
  auto parsed = parse_image_data_url(url);
  if (!parsed) {
    switch (parsed.error().kind) {
      case DataUrlError::NotDataUrl:
        qm::log::error(kSaveLogTarget, "Generated image {} is not a data URL, skipping", n);
        break;
      case DataUrlError::InvalidFormat:
        qm::log::error(kSaveLogTarget, "Invalid data URL format for generated image {}", n);
        break;
      case DataUrlError::Decode:
        qm::log::error(kSaveLogTarget, "Failed to decode generated image {}: {}", n, parsed.error().detail);
        break;
    }
    return;
  }
  const std::string hash = crypto::blake3_hex(crypto::ByteView(parsed->bytes));
  const std::string ext(mime_to_extension(parsed->mime_type));
  const std::string file_name = "generated-image-" + std::to_string(n) + "." + ext;
  std::optional<db::FileAttachment> existing;
  try {
    existing = db::find_file_by_content_hash(conn, hash);
  } catch (const std::exception&) {
    // Not found: the image is written under its own hash path.
  }
  // A found row's file is reused only when it is really there inside the folder; otherwise the
  // bytes are written again, never linking the new row to nothing.
  std::optional<std::string> found;
  if (existing) found = existing->storage_path;
  auto folder = image_folder(attachments_dir);
  if (!folder) {
    qm::log::error(kSaveLogTarget, "Failed to save generated image {}: {}", n, folder.error());
    return;
  }
  auto stored = services::store_blob_once(
      *folder, std::string_view(reinterpret_cast<const char*>(parsed->bytes.data()), parsed->bytes.size()),
      hash, ext, found);
  if (!stored) {
    qm::log::error(kSaveLogTarget, "Failed to save generated image {}: {}", n, stored.error());
    return;
  }
  const std::string storage_path = stored->storage_path;
  db::FileAttachment file;
  try {
    in_savepoint(conn, [&] {
      file = db::insert_file(conn, file_name, parsed->mime_type, storage_path, hash,
                             static_cast<std::int64_t>(parsed->bytes.size()));
    });
  } catch (const std::exception& e) {
    qm::log::error(kSaveLogTarget, "Failed to create file record for generated image {}: {}", n, e.what());
    return;
  }
  try {
    in_savepoint(conn, [&] {
      db::link_message_attachment(conn, message_id, file.id, static_cast<std::int32_t>(index));
    });
    qm::log::info(kSaveLogTarget, "🖼️ [streaming] Saved generated image attachment: {} -> {}", file_name, file.id);
  } catch (const std::exception& e) {
    qm::log::error(kSaveLogTarget, "Failed to link generated image to message: {}", e.what());
  }
}

}  // namespace

std::expected<DataUrlImage, DataUrlFailure> parse_image_data_url(std::string_view url) {
  if (!url.starts_with("data:")) return std::unexpected(DataUrlFailure{DataUrlError::NotDataUrl, {}});
  const std::string_view rest = url.substr(5);
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::unexpected(DataUrlFailure{DataUrlError::InvalidFormat, {}});
  const std::string_view header = rest.substr(0, comma);
  DataUrlImage out;
  out.mime_type = std::string(header.substr(0, header.find(';')));
  auto bytes = crypto::base64_decode(rest.substr(comma + 1));
  if (!bytes) return std::unexpected(DataUrlFailure{DataUrlError::Decode, bytes.error()});
  out.bytes = std::move(*bytes);
  return out;
}

void close_open_segments(TurnAccumulators& acc) {
  acc.close_reasoning_segment();
  acc.close_text_segment();
}

std::expected<db::Message, std::string> save_reply(db::Connection& conn, const ReplyOwner& owner,
                                                   TurnOutcome& outcome, TurnAccumulators& acc,
                                                   const McpToolServers& servers) {
  // Text blocks are stored only beside tool calls; without any, the message content carries
  // the text alone, and the streamed text it was taken from is let go before the rows are written.
  if (acc.tool_calls.empty()) {
    std::string().swap(acc.reply_text);
    acc.text_segment_begin = 0;
    std::vector<TextBlock>().swap(acc.text_blocks);
  }
  db::Message message;
  std::optional<db::Transaction> tx;
  try {
    tx.emplace(conn);
    db::CreateMessageRequest req;
    req.conversation_id = owner.conversation_id;
    req.parent_id = owner.user_message_id;
    req.sender_type = owner.model_participant_id ? "model" : "assistant";
    req.sender_id = owner.model_participant_id ? owner.model_participant_id : owner.assistant_id;
    req.content = std::move(outcome.content);
    outcome.content.clear();
    if (is_blank(req.content) && acc.generated_images.empty()) req.content = " ";
    req.tokens = outcome.tokens;
    message = db::insert_message(conn, std::move(req));
  } catch (const std::exception& e) {
    qm::log::error(kSaveLogTarget, "Failed to save assistant message: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }

  for (std::size_t i = 0; i < acc.generated_images.size(); ++i) {
    save_generated_image(conn, owner.attachments_dir, message.id, acc.generated_images[i], i);
  }

  close_open_segments(acc);

  if (!acc.reasoning_blocks.empty()) {
    qm::log::info(kSaveLogTarget, "💾 [agent_streaming] Saving {} reasoning block(s) to database", acc.reasoning_blocks.size());
  }
  for (const auto& block : acc.reasoning_blocks) {
    if (is_blank(block.text)) continue;
    try {
      in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, block.text, "llm", block.display_order); });
      qm::log::info(kSaveLogTarget, "✅ [agent_streaming] Thinking step saved with display_order: {}", block.display_order);
    } catch (const std::exception& e) {
      qm::log::error(kSaveLogTarget, "Failed to save thinking step: {}", e.what());
    }
  }

  if (!acc.tool_calls.empty()) {
    qm::log::info(kSaveLogTarget, "💾 [agent_streaming] Saving {} tool call(s) to database", acc.tool_calls.size());
  }
  for (const auto& [id, record] : acc.tool_calls) {
    db::NewToolCall call;
    call.call_id = record.call_id;
    call.message_id = message.id;
    call.tool_name = display_name_of(record, servers);
    call.tool_input = record.input;
    call.tool_output = record.output;
    call.status = record.output       ? "success"
                  : outcome.cancelled ? "cancelled"
                  : outcome.notice    ? "error"
                                      : "pending";
    call.display_order = record.display_order;
    if (record.output) call.completed_at = qm::now_rfc3339();
    try {
      call.id = tool_call_row_id(conn, message.id, id);
      in_savepoint(conn, [&] { db::insert_tool_call(conn, call); });
      qm::log::info(kSaveLogTarget, "✅ [agent_streaming] Tool call saved: {} ({}) with display_order: {}", call.tool_name,
                    *call.id, record.display_order);
    } catch (const std::exception& e) {
      qm::log::error(kSaveLogTarget, "❌ [agent_streaming] Failed to save tool call {}: {}", id, e.what());
    }
  }

  // Text between tool calls is kept per block only when the reply has tool calls; otherwise
  // the message content alone carries it.
  bool xml_thinking_saved = false;
  if (!acc.tool_calls.empty()) {
    if (!acc.text_blocks.empty()) {
      qm::log::info(kSaveLogTarget, "💾 [agent_streaming] Saving {} content block(s) to database", acc.text_blocks.size());
    }
    for (const auto& block : acc.text_blocks) {
      const std::string_view text = acc.text_of(block);
      if (is_blank(text)) continue;
      auto split = providers::extract_thinking_blocks(text);
      if (split.reasoning && !is_blank(*split.reasoning)) {
        try {
          in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, *split.reasoning, "llm", block.display_order); });
          xml_thinking_saved = true;
          qm::log::info(kSaveLogTarget,
                        "✅ [agent_streaming] XML thinking extracted from content block, saved with display_order: {}",
                        block.display_order);
        } catch (const std::exception& e) {
          qm::log::error(kSaveLogTarget, "❌ [agent_streaming] Failed to save XML thinking step: {}", e.what());
        }
      }
      if (is_blank(split.answer)) continue;
      try {
        db::ContentBlock row;
        in_savepoint(conn, [&] { row = db::insert_content_block(conn, message.id, split.answer, block.display_order); });
        qm::log::info(kSaveLogTarget, "✅ [agent_streaming] Content block saved ({}) with display_order: {}", row.id,
                      block.display_order);
      } catch (const std::exception& e) {
        qm::log::error(kSaveLogTarget, "❌ [agent_streaming] Failed to save content block: {}", e.what());
      }
    }
  }

  if (acc.reasoning_blocks.empty() && !xml_thinking_saved && outcome.reasoning && !outcome.reasoning->empty()) {
    try {
      in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, *outcome.reasoning, "llm", 0); });
    } catch (const std::exception& e) {
      qm::log::error(kSaveLogTarget, "Failed to save thinking step: {}", e.what());
    }
  }

  try {
    tx->commit();
  } catch (const std::exception& e) {
    qm::log::error(kSaveLogTarget, "Failed to save assistant message: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  qm::log::info(kSaveLogTarget, "✅ [agent_streaming] Assistant message saved with id: {}", message.id);
  return message;
}

}  // namespace qm::chat
