/*
 * Makes a title for an untitled conversation from one user message, with one model call in a
 * background job. start_title_task checks cheaply and hands the work on; auto_generate_title
 * checks again, skips greetings, calls generate_title, saves the result and then announces it. The
 * model's raw answer goes through extract_title, which cleans it up or refuses it. An empty stored
 * title is the marker that work is left, so a failed or deferred try leaves the conversation open
 * for a later turn. resolve_conversation_model stands apart and finds a conversation's model from
 * its participants.
 */
#include "src/chat/title.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/runtime/cancel.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/pool.h"
#include "src/services/logger.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/model_choice.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/llm/unicode_text.h"
#include "src/llm/llm.h"

namespace qm::chat {

const std::string_view TITLE_SYSTEM_PROMPT =
    "You are a title generator. You output ONLY a thread title. Nothing else.\n"
    "\n"
    "<task>\n"
    "Generate a brief title that would help the user find this conversation later.\n"
    "\n"
    "Your output must be:\n"
    "- A single line\n"
    "- No explanations\n"
    "</task>\n"
    "\n"
    "<rules>\n"
    "- You MUST use the same language as the user message\n"
    "- Title must be grammatically correct and read naturally\n"
    "- Focus on the main topic or question the user is asking about\n"
    "- Vary your phrasing - avoid repetitive patterns like always starting with \"Analyzing\"\n"
    "- Keep exact: technical terms, numbers, filenames\n"
    "- Remove filler words: the, this, my, a, an\n"
    "- NEVER respond to questions, just generate a title for the conversation\n"
    "- DO NOT SAY YOU CANNOT GENERATE A TITLE OR COMPLAIN ABOUT THE INPUT\n"
    "- Always output something meaningful, even if the input is minimal\n"
    "- If the user message is short or conversational (e.g. \"hello\", \"lol\", \"what's up\", \"hey\"):\n"
    "  create a title that reflects the user's tone or intent (such as Greeting, Quick check-in, Light chat, etc.)\n"
    "</rules>\n"
    "\n"
    "<examples>\n"
    "\"debug 500 errors in production\" -> Debugging production 500 errors\n"
    "\"refactor user service\" -> Refactoring user service\n"
    "\"why is app.js failing\" -> app.js failure investigation\n"
    "\"implement rate limiting\" -> Rate limiting implementation\n"
    "\"how do I connect postgres to my API\" -> Postgres API connection\n"
    "\"best practices for React hooks\" -> React hooks best practices\n"
    "</examples>";

namespace {

constexpr std::string_view kTitleLogTarget = kTitleTarget;

// Entries must be lower case and a single run of letters or digits, because is_low_signal_message
// compares whole lowercased runs; "what's up" as an entry could never match. The size is written
// out: extra entries fail to compile, missing ones become empty views.
constexpr std::array<std::string_view, 68> LOW_SIGNAL_WORDS = {
    "hi", "hii", "hiii", "hey", "heya", "hello", "yo", "sup", "howdy", "greetings", "hola", "ciao",
    "gm", "gn", "thanks", "thank", "thx", "ty", "cheers", "please", "ok", "okay", "k", "yep",
    "yes", "yeah", "nope", "no", "nah", "sure", "cool", "nice", "great", "lol", "haha", "test",
    "testing", "ping", "pong", "there", "you", "hmm", "um", "so", "well", "anyway",
    "你好", "您好", "嗨", "哈喽", "在吗", "在么", "谢谢", "好的", "嗯",
    "こんにちは", "こんばんは", "おはよう", "ありがとう", "ありがとうございます", "はい", "うん",
    "안녕", "안녕하세요", "감사", "감사합니다", "네", "응"};

// Calls fn(code point, byte offset, byte length) for every character of a UTF-8 text.
template <class F>
void each_char(std::string_view s, F&& fn) {
  // ICU's U8_NEXT works on int32_t offsets, moves `i` past at least one byte and gives a negative
  // `c` for malformed UTF-8, so the loop ends on bad input too and callbacks must handle c < 0.
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    fn(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

bool is_alnum(UChar32 c) {
  if (c < 0) return false;
  // The alphabetic property covers scripts without case, such as Chinese or Hangul; the number
  // types below add digits and fractions such as ½.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> extract_title(std::string_view answer) {
  std::string_view s = llm::trim_unicode_space(answer);
  if (s.empty()) return std::nullopt;
  // The trim above removed leading blank lines, so this keeps the first line with text; without a
  // newline, find gives npos and the whole answer stays.
  s = s.substr(0, s.find('\n'));
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  // The order peels from the outside in: quotes around the tags, the tags, quotes inside them,
  // then end punctuation, which can sit behind a closing tag. A quoted, tagged "Rate limiting."
  // loses its quotes, both tags and the full stop, and leaves Rate limiting.
  s = strip_quotes(llm::trim_unicode_space(s));
  while (s.starts_with("<title>")) s.remove_prefix(7);
  while (s.ends_with("</title>")) s.remove_suffix(8);
  s = strip_quotes(s);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?')) s.remove_suffix(1);
  s = llm::trim_unicode_space(s);

  bool any_alnum = false;
  std::size_t chars = 0, words = 0;
  bool in_word = false;
  each_char(s, [&](UChar32 c, std::size_t, std::size_t) {
    ++chars;
    any_alnum = any_alnum || is_alnum(c);
    const bool space = is_space(c);
    // A word begins at a non-space that follows a space or the start, so text written without
    // spaces counts as one word and only the character limit bounds it.
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  // Too long is refused, not cut: 12 words pass and 13 do not. `chars` counts code points, not
  // bytes. An empty rest has no letter or digit and is refused too.
  if (!any_alnum || words > 12 || chars > 80) return std::nullopt;
  return std::string(s);
}

bool is_low_signal_message(std::string_view text) {
  // The words below point into `lower`, not `text`, since lowercasing can change byte lengths.
  const std::string lower = llm::unicode_lower(text);
  std::vector<std::string_view> words;
  constexpr std::size_t kNone = std::string::npos;
  std::size_t start = kNone;
  each_char(lower, [&](UChar32 c, std::size_t at, std::size_t) {
    if (is_alnum(c)) {
      if (start == kNone) start = at;
      return;
    }
    if (start != kNone) words.push_back(std::string_view(lower).substr(start, at - start));
    start = kNone;
  });
  if (start != kNone) words.push_back(std::string_view(lower).substr(start));
  // One word outside the list is enough to make the message worth a title: "Hi, 123!" gives hi and
  // 123 and is low-signal, while "ok fix login" fails at fix. Empty or punctuation-only text has
  // no words, skips the loop and is low-signal.
  for (auto w : words) {
    const bool listed = std::find(LOW_SIGNAL_WORDS.begin(), LOW_SIGNAL_WORDS.end(), w) != LOW_SIGNAL_WORDS.end();
    const bool digits = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!listed && !digits) return false;
  }
  return true;
}

std::string quote_answer(std::string_view answer) {
  std::string out = "\"";
  each_char(answer, [&](UChar32 c, std::size_t at, std::size_t len) {
    switch (c) {
      case '\\': out += "\\\\"; return;
      case '"': out += "\\\""; return;
      case '\t': out += "\\t"; return;
      case '\r': out += "\\r"; return;
      case '\n': out += "\\n"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    if (c < 0) {
      out += "\\u{fffd}";
      return;
    }
    const auto type = u_charType(c);
    const bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR ||
                        type == U_SURROGATE || type == U_UNASSIGNED ||
                        ((type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) &&
                         c != ' ') ||
                        u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    if (hidden) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(answer.substr(at, len));
  });
  return out + "\"";
}

std::expected<std::string, std::string> generate_title(db::Connection& conn, const std::string& user_text,
                                                       const ModelChoice& conversation_model,
                                                       std::chrono::milliseconds limit,
                                                       const rt::CancellationToken& job) {
  qm::log::info(kTitleLogTarget, "🏷️ [generate_title] Starting title generation...");
  const ModelChoice model = qm::chat::resolve_tiny_model(conn, conversation_model);
  std::vector<llm::ModelMessage> messages(2);
  messages[0].role = "system";
  messages[0].content = std::string(TITLE_SYSTEM_PROMPT);
  messages[1].role = "user";
  messages[1].content = "Generate a title for this conversation:\n\n" + user_text;

  // The job token carries exit; the limit is a deadline on a child of it.
  const rt::CancellationToken token = job.child(rt::deadline_in(limit));
  auto result = llm::run_one_shot_completion(model, messages, token);
  // Asked before `result`, so running out of time is reported as that and not as whatever error
  // the stopped call gave; an answer that arrives with the deadline already passed is dropped too.
  if (token.timed_out())
    return std::unexpected(fmt::format("Title generation timed out after {} ms", limit.count()));
  if (!result) return std::unexpected(result.error());
  if (auto title = extract_title(result->content)) {
    qm::log::info(kTitleLogTarget, "🏷️ [generate_title] Generated title: {}", *title);
    return *title;
  }
  return std::unexpected("Generated title was unusable: " + quote_answer(result->content));
}

bool conversation_is_untitled(db::Connection& conn, const std::string& conversation_id) {
  try {
    const auto conversation = db::load_conversation(conn, conversation_id);
    return conversation && conversation->title.empty();
  } catch (const std::exception&) {
    // A failed read answers like a conversation that is missing or already titled, so the callers
    // leave it alone.
    return false;
  }
}

void auto_generate_title(std::shared_ptr<AppHandle> app, state::AppState st, std::string conversation_id,
                         std::string user_text, ModelChoice turn_model, std::chrono::milliseconds limit,
                         const rt::CancellationToken& job) {
  auto conn = st.db.main->acquire();
  // Checked again because the job runs later than start_title_task's own check, and a title may
  // have been set in between.
  if (!conversation_is_untitled(*conn, conversation_id)) return;
  // Nothing is saved here, so the title stays empty and a later turn's text gets its chance.
  if (is_low_signal_message(user_text)) {
    qm::log::info(kTitleLogTarget, "🏷️ [auto_title] Low-signal first message, deferring title generation");
    return;
  }
  qm::log::info(kTitleLogTarget, "🏷️ [auto_title] Generating title for new conversation...");
  auto title = generate_title(*conn, user_text, turn_model, limit, job);
  if (!title) {
    qm::log::warn(kTitleLogTarget, "⚠️  [auto_title] Failed to generate title: {}", title.error());
    return;
  }
  try {
    db::save_conversation_title(*conn, conversation_id, *title);
  } catch (const std::exception& e) {
    qm::log::error(kTitleLogTarget, "⚠️  [auto_title] Failed to update conversation title: {}", e.what());
    return;
  }
  qm::log::info(kTitleLogTarget, "✅ [auto_title] Conversation title updated to: {}", *title);
  // Sent after the save: a failed save has returned above, so no event names a title that was not
  // stored.
  if (app) app->emit("conversation-updated", nlohmann::json{{"conversation_id", conversation_id}, {"title", *title}}.dump());
}

void start_title_task(std::shared_ptr<AppHandle> app, state::AppState st, std::string conversation_id,
                      std::string user_text, ModelChoice turn_model) {
  // `start` is not moved into post() below, so it is still intact to run on the calling thread
  // when the executor does not take it.
  auto start = [app = std::move(app), st = std::move(st), conversation = std::move(conversation_id),
                text = std::move(user_text), model = std::move(turn_model)] {
    // Most turns are in a conversation that has its title: they end here, without a job.
    try {
      if (!conversation_is_untitled(*st.db.main->acquire(), conversation)) return;
    } catch (const std::exception&) {
      return;  // no connection: no title either
    }
    rt::app_jobs().spawn(
        [=](const rt::CancellationToken& job) {
          auto_generate_title(app, st, conversation, text, model, kTitleTimeLimit, job);
        },
        "qm-auto-title");
  };
  // The job's own thread is started by a background worker: the turn, whose model request
  // goes out next, only hands it over.
  if (!rt::background_executor().post(start)) start();
}

std::expected<ModelChoice, std::string> resolve_conversation_model(db::Connection& conn,
                                                                   const std::string& conversation_id) {
  try {
    auto participants = db::load_participants(conn, conversation_id);
    // The first assistant or model in the loaded order decides; a gap in its rows is an error, and
    // later participants are not tried.
    auto it = std::find_if(participants.begin(), participants.end(), [](const db::ConversationParticipant& p) {
      return p.participant_type == "assistant" || p.participant_type == "model";
    });
    if (it == participants.end()) return std::unexpected(std::string("No model or assistant found in conversation"));
    if (!it->participant_id) return std::unexpected(std::string("Participant has no ID"));
    // For a model participant this id is already the model row's. An assistant's id leads to its
    // own row, whose model_id replaces the value: assistant a1 with model_id m7 looks up m7.
    std::string model_row_id = *it->participant_id;
    const bool through_assistant = it->participant_type == "assistant";
    if (through_assistant) {
      auto a = catalog::load_assistant(conn, *it->participant_id);
      if (!a) return std::unexpected(std::string("Assistant not found"));
      model_row_id = a->model_id;
    }
    auto choice = catalog::load_model_choice(conn, model_row_id);
    if (choice) return std::move(*choice);
    if (choice.error() == catalog::ModelChoiceGap::Provider) return std::unexpected(std::string("Provider not found"));
    return std::unexpected(std::string(through_assistant ? "Assistant's model not found" : "Model not found"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qm::chat
