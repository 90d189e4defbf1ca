/*
 * Builds the list in a fixed order: system message, then history, then the new user message.
 * History passes through several cuts in append_history: the message being answered is dropped, a
 * compacted beginning gives way to a note, the context limit is applied, and the remaining
 * messages become turns. Those turns go through the provider helpers, which yield the messages
 * actually sent, and tool results among them may then be replaced by short notes. Reads of stored
 * history go through handlers that turn an exception into an empty result.
 */
#include "src/commands/chat/message_builder.h"

#include <algorithm>
#include <map>

#include "agent-core/providers/context_pruning.h"
#include "src/services/logger.h"
#include "src/commands/chat/compaction_archive.h"
#include "src/db/conversations/compactions.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/llm/unicode_text.h"

namespace qm::commands::chat {
namespace {

namespace pv = qm::providers;

LlmMessage text_message(std::string role, std::string content) {
  LlmMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

bool blank(std::string_view s) { return llm::trim_unicode_space(s).empty(); }

// A file has usable text when it is no document, or its text holds at least 50 characters
// that are not white space.
bool usable_text(const FileInput& f) {
  if (!f.binary) return true;
  // Counts word by word and stops once 50 is reached. UTF-8 continuation bytes are skipped, so the
  // two bytes C3 A9 count as one character; "ab cd" counts four and falls short.
  std::size_t n = 0;
  std::string_view rest = f.text;
  while (!rest.empty() && n < 50) {
    rest = llm::trim_unicode_space(rest);
    std::size_t cut = rest.find_first_of(" \t\r\n\f\v");
    std::string_view word = rest.substr(0, cut);
    for (unsigned char c : word)
      if ((c & 0xC0) != 0x80) ++n;  // code points, not bytes
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  }
  return n >= 50;
}

// Runs a read and answers a default-constructed result if it throws, so one unreadable piece does
// not end the build. The result type must therefore be default-constructible.
template <class F>
auto or_empty(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

struct CallInfo {
  std::string tool_name;
  std::optional<std::string> output;
};

// One stored message as a history turn; none for sender types the model never sees.
std::optional<pv::HistoryTurn> history_turn(db::Connection& conn, const db::Message& m,
                                            std::map<std::string, CallInfo>& calls) {
  pv::HistoryTurn turn;
  if (m.sender_type == "user") {
    turn.role = pv::HistoryRole::User;
    turn.text = m.content;
    return turn;
  }
  if (m.sender_type != "assistant" && m.sender_type != "model") return std::nullopt;
  turn.role = pv::HistoryRole::Assistant;
  turn.text = m.content;
  auto tool_calls = or_empty([&] { return db::load_message_tool_calls(conn, m.id); });
  auto thinking = or_empty([&] { return db::load_message_thinking_steps(conn, m.id); });
  std::string joined;
  for (std::size_t i = 0; i < thinking.size(); ++i) joined += (i ? "\n" : "") + thinking[i].content;
  // Steps are joined by line breaks; when the result is only white space, reasoning stays unset
  // instead of being sent as blank text.
  if (!blank(joined)) turn.reasoning = joined;
  for (const auto& c : tool_calls) {
    turn.tool_calls.push_back({c.id, c.tool_name, c.tool_input.value_or(""), c.call_id, c.tool_output});
    // Remembered by call id because a tool message carries only that id, while the pruning in
    // append_history needs the tool's name.
    calls[c.id] = {c.tool_name, c.tool_output};
  }
  if (!tool_calls.empty()) {
    // Takes the lowest order instead of trusting the list's sorting. With calls at orders 3 and 2,
    // only content blocks at orders below 2 count as text before the tools.
    std::int32_t first = tool_calls.front().display_order;
    for (const auto& c : tool_calls) first = std::min(first, c.display_order);
    for (const auto& b : or_empty([&] { return db::load_message_content_blocks(conn, m.id); }))
      if (b.display_order < first) turn.pre_tool_text += b.content;
  }
  return turn;
}

void append_history(db::Connection& conn, const BuildInput& in, std::vector<LlmMessage>& out) {
  std::vector<db::Message> history;
  try {
    history = db::load_branch_messages(conn, in.conversation_id, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
    return;
  }
  // build_chat_messages appends this message itself, with its attachments; left in, it would reach
  // the model twice.
  std::erase_if(history, [&](const db::Message& m) { return m.id == in.user_message_id; });

  if (auto c = or_empty([&] { return db::load_latest_compaction(conn, in.conversation_id); })) {
    auto it = std::find_if(history.begin(), history.end(),
                           [&](const db::Message& m) { return m.id == c->first_kept_message_id; });
    // The note replaces what lies before the first kept message. If that message is not on this
    // branch, or is already the first one, nothing is replaced and no note is added.
    if (it != history.end() && it != history.begin()) {
      out.push_back(build_compaction_note_message(*c));
      history.erase(history.begin(), it);
    }
  }

  const auto total = static_cast<std::int64_t>(history.size());
  // Keeps the newest messages: with a limit of 4 and 10 messages, the first 6 go. A limit below 1
  // or not below the total changes nothing, which also keeps the iterator arithmetic in range. The
  // compaction note is already in the output and does not count.
  if (in.context_message_count && *in.context_message_count >= 1 && *in.context_message_count < total) {
    qm::log::info(kMessageBuilderTarget, "📊 [message_builder] Limiting context to {} messages (had {})",
                  *in.context_message_count, total);
    history.erase(history.begin(), history.end() - *in.context_message_count);
  }

  std::map<std::string, CallInfo> calls;
  std::vector<pv::HistoryTurn> turns;
  for (const auto& m : history)
    if (auto t = history_turn(conn, m, calls)) turns.push_back(std::move(*t));

  std::vector<pv::ToolResultEntry> results;
  std::vector<std::size_t> positions;
  for (auto& pm : pv::repair_interrupted_tool_calls(turns)) {
    LlmMessage msg = text_message(pm.role, std::move(pm.text));
    for (auto& tc : pm.tool_calls) {
      llm::ModelToolCall call{tc.id, tc.name, tc.arguments, tc.call_id, std::nullopt};
      msg.tool_calls.push_back(std::move(call));
    }
    msg.reasoning = std::move(pm.reasoning);
    msg.tool_call_id = std::move(pm.tool_call_id);
    msg.call_id = std::move(pm.call_id);
    if (msg.role == "tool") {
      std::string name;
      if (msg.tool_call_id)
        if (auto it = calls.find(*msg.tool_call_id); it != calls.end()) name = it->second.tool_name;
      const bool uneventful = pv::is_empty_web_search_result(name, msg.content);
      results.push_back({name, pv::estimate_tokens(msg.content), uneventful});
      // Entry i of positions and entry i of results describe the same tool message. The index
      // stays valid because the output only grows until the replacements below.
      positions.push_back(out.size());
    }
    out.push_back(std::move(msg));
  }
  if (results.empty()) return;
  auto prune = pv::select_results_to_prune(results, pv::default_pruning_policy());
  auto elide = pv::select_uneventful_results(results, 8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Pruning wins when both selections name a result. The note gets the token estimate taken
    // before the content was replaced. Only the content changes, so the message keeps its link to
    // the tool call.
    if (prune[i]) out[positions[i]].content = pv::format_truncation_note(results[i].tokens);
    else if (elide[i]) out[positions[i]].content = std::string(pv::kUneventfulResultElided);
  }
}

}  // namespace


// Uses the archive when one loads, and otherwise falls back to the summary alone. Both forms have
// the user role.
LlmMessage build_compaction_note_message(const db::Compaction& compaction) {
  if (auto archive = load_compaction_archive(compaction)) {
    LlmMessage note = text_message("user", "The earlier part of this conversation was compacted. " + compaction.summary +
                                               "\n\n<archive-head>\n" + archive->head_text +
                                               "\n</archive-head>\n\n<archive-tail>\n" + archive->tail_text +
                                               "\n</archive-tail>");
    for (auto& frame : archive->frames) note.images.push_back({std::move(frame.png_base64), "image/png"});
    return note;
  }
  return text_message("user",
                      "The earlier part of this conversation was compacted. Summary of the previous context:\n\n" +
                          compaction.summary);
}

std::vector<LlmMessage> build_chat_messages(db::Connection& conn, const BuildInput& in) {
  std::vector<LlmMessage> out;
  // The default stands in only for an absent prompt; one that is present but empty is sent empty.
  out.push_back(text_message("system", in.system_prompt.value_or(std::string(kDefaultSystemPrompt))));
  if (in.include_history.value_or(true)) append_history(conn, in, out);

  // A user prompt "P" and a message "M" become "P", a blank line, then "M".
  std::string text = in.user_prompt ? *in.user_prompt + "\n\n" + in.message_text : in.message_text;
  LlmMessage user = text_message("user", std::move(text));
  for (const auto& img : in.images) user.images.push_back({img.base64, img.mime_type});
  for (const auto& f : in.files) {
    // Without the read tool every file goes in whole; a document without a text layer is
    // named rather than sent as bytes the model cannot read here.
    llm::ModelTextFile part;
    part.name = f.name;
    // The placeholder is itself plain text, so its type is set to text/plain and not to the
    // document's own type.
    if (!usable_text(f)) {
      part.content = "[Binary document \"" + f.name + "\" (" + f.mime_type +
                     ") — the read tool is not available in this conversation, so its contents cannot be shown. "
                     "Enable the read tool to inspect it.]";
      part.mime_type = "text/plain";
    } else {
      part.content = f.text;
      part.mime_type = f.mime_type;
    }
    user.text_files.push_back(std::move(part));
  }
  out.push_back(std::move(user));
  return out;
}

}  // namespace qm::commands::chat
