#include "src/chat/turn/save.h"

#include "agent-core/providers/thinking.h"
#include "src/core/logger.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "platform/time/rfc3339.h"

namespace qm::chat {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::chat::turn";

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

}  // namespace

void close_open_segments(TurnAccumulators& acc) {
  acc.close_reasoning_segment();
  acc.close_text_segment();
}

std::expected<db::Message, std::string> save_reply(db::Connection& conn, const ReplyOwner& owner,
                                                   const TurnOutcome& outcome, TurnAccumulators& acc,
                                                   const McpToolServers& servers) {
  db::Message message;
  std::optional<db::Transaction> tx;
  try {
    tx.emplace(conn);
    db::CreateMessageRequest req;
    req.conversation_id = owner.conversation_id;
    req.parent_id = owner.user_message_id;
    req.sender_type = owner.model_participant_id ? "model" : "assistant";
    req.sender_id = owner.model_participant_id ? owner.model_participant_id : owner.assistant_id;
    req.content = outcome.content;
    if (is_blank(req.content) && acc.generated_images.empty()) req.content = " ";
    req.tokens = outcome.tokens;
    message = db::insert_message(conn, req);
  } catch (const std::exception& e) {
    qm::log::error(kTarget, "Failed to save assistant message: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }

  close_open_segments(acc);

  if (!acc.reasoning_blocks.empty()) {
    qm::log::info(kTarget, "💾 [agent_streaming] Saving {} reasoning block(s) to database", acc.reasoning_blocks.size());
  }
  for (const auto& block : acc.reasoning_blocks) {
    if (is_blank(block.text)) continue;
    try {
      in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, block.text, "llm", block.display_order); });
      qm::log::info(kTarget, "✅ [agent_streaming] Thinking step saved with display_order: {}", block.display_order);
    } catch (const std::exception& e) {
      qm::log::error(kTarget, "Failed to save thinking step: {}", e.what());
    }
  }

  if (!acc.tool_calls.empty()) {
    qm::log::info(kTarget, "💾 [agent_streaming] Saving {} tool call(s) to database", acc.tool_calls.size());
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
      qm::log::info(kTarget, "✅ [agent_streaming] Tool call saved: {} ({}) with display_order: {}", call.tool_name,
                    *call.id, record.display_order);
    } catch (const std::exception& e) {
      qm::log::error(kTarget, "❌ [agent_streaming] Failed to save tool call {}: {}", id, e.what());
    }
  }

  // Text between tool calls is kept per block only when the reply has tool calls; otherwise
  // the message content alone carries it.
  bool xml_thinking_saved = false;
  if (!acc.tool_calls.empty()) {
    if (!acc.text_blocks.empty()) {
      qm::log::info(kTarget, "💾 [agent_streaming] Saving {} content block(s) to database", acc.text_blocks.size());
    }
    for (const auto& block : acc.text_blocks) {
      if (is_blank(block.text)) continue;
      auto split = providers::extract_thinking_blocks(block.text);
      if (split.reasoning && !is_blank(*split.reasoning)) {
        try {
          in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, *split.reasoning, "llm", block.display_order); });
          xml_thinking_saved = true;
          qm::log::info(kTarget,
                        "✅ [agent_streaming] XML thinking extracted from content block, saved with display_order: {}",
                        block.display_order);
        } catch (const std::exception& e) {
          qm::log::error(kTarget, "❌ [agent_streaming] Failed to save XML thinking step: {}", e.what());
        }
      }
      if (is_blank(split.answer)) continue;
      try {
        db::ContentBlock row;
        in_savepoint(conn, [&] { row = db::insert_content_block(conn, message.id, split.answer, block.display_order); });
        qm::log::info(kTarget, "✅ [agent_streaming] Content block saved ({}) with display_order: {}", row.id,
                      block.display_order);
      } catch (const std::exception& e) {
        qm::log::error(kTarget, "❌ [agent_streaming] Failed to save content block: {}", e.what());
      }
    }
  }

  if (acc.reasoning_blocks.empty() && !xml_thinking_saved && outcome.reasoning && !outcome.reasoning->empty()) {
    try {
      in_savepoint(conn, [&] { db::insert_thinking_step(conn, message.id, *outcome.reasoning, "llm", 0); });
    } catch (const std::exception& e) {
      qm::log::error(kTarget, "Failed to save thinking step: {}", e.what());
    }
  }

  try {
    tx->commit();
  } catch (const std::exception& e) {
    qm::log::error(kTarget, "Failed to save assistant message: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  qm::log::info(kTarget, "✅ [agent_streaming] Assistant message saved with id: {}", message.id);
  return message;
}

}  // namespace qm::chat
