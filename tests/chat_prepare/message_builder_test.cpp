// The model's message list of a turn from a stored conversation: the system message, the
// compaction note and cut, the context limit, stored tool steps and the new user message.

#include <gtest/gtest.h>

#include "src/chat/prepare/message_builder.h"
#include "src/db/conversations/compactions.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

// role: content, tool calls as [id], tool results as <id>, reasoning as {r}.
std::vector<std::string> shape(const std::vector<chat::LlmMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) {
    std::string s = m.role + ": " + m.content;
    // Empty arguments still leave the space before the bracket, hence "[t2 cat ]" in the expected
    // text.
    for (const auto& c : m.tool_calls) s += " [" + c.id + " " + c.name + " " + c.arguments + "]";
    if (m.tool_call_id) s += " <" + *m.tool_call_id + ">";
    if (m.reasoning) s += " {" + *m.reasoning + "}";
    out.push_back(s);
  }
  return out;
}

struct Builder : ChatFixture {
  db::Message add(const std::string& sender, const std::string& content) {
    db::CreateMessageRequest r;
    r.conversation_id = conversation;
    r.sender_type = sender;
    r.content = content;
    return db::insert_message(db(), r);
  }
  // The current message is already a stored row when the list is built, so its id goes along with
  // its text. The expected lists show that text once, at the end, and not again as history.
  chat::BuildInput input(const db::Message& current) {
    chat::BuildInput in;
    in.conversation_id = conversation;
    in.user_message_id = current.id;
    in.message_text = current.content;
    return in;
  }
};

TEST_F(Builder, StoredToolStepsBecomeCallsResultsAndClosingText) {
  add("user", "list files");
  auto reply = add("assistant", "Here they are.");
  // Blocks and tool calls share one sequence: text at 0, calls at 1 and 2, text at 3. The text
  // before the calls joins their assistant message, and the text after them becomes a separate one
  // following the results.
  db::insert_content_block(db(), reply.id, "Let me look. ", 0);
  db::insert_content_block(db(), reply.id, "Here they are.", 3);
  db::insert_thinking_step(db(), reply.id, "  ", std::nullopt, 0);  // blank thinking is no reasoning
  // Of the two ids given, "t1" is the one expected on both the call and its result; they must
  // agree for the pair to match.
  db::NewToolCall a{std::string("t1"), std::string("c1"), reply.id, "ls", std::string("{\"p\":1}"),
                    std::string("a.txt"), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt};
  // With neither arguments nor a result, this call must still be answered: the builder supplies
  // the interruption text, so no call stays without a tool message.
  db::NewToolCall b{std::string("t2"), std::nullopt, reply.id, "cat", std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt};
  db::insert_tool_call(db(), a);
  db::insert_tool_call(db(), b);
  // Sender "model" comes out with the role assistant, and its non-blank thinking is carried as
  // reasoning, unlike the blank step above.
  auto model_reply = add("model", "from a model row");
  db::insert_thinking_step(db(), model_reply.id, "pondered", std::nullopt, 0);
  add("system", "never shown");
  auto current = add("user", "thanks");

  auto in = input(current);
  // A prompt that is set but empty still puts its blank-line separator before the message, giving
  // "\n\nthanks". Left unset, as in the compaction test, it adds nothing.
  in.user_prompt = "";
  EXPECT_EQ(shape(chat::build_chat_messages(db(), in)),
            (std::vector<std::string>{
                "system: You are a helpful, harmless, and honest AI assistant.",
                "user: list files",
                "assistant: Let me look.  [t1 ls {\"p\":1}] [t2 cat ]",
                "tool: a.txt <t1>",
                "tool: [Tool execution was interrupted before a result was produced] <t2>",
                "assistant: Here they are.",
                "assistant: from a model row {pondered}",
                "user: \n\nthanks",
            }));
}

TEST_F(Builder, CompactionCutsBeforeTheContextLimit) {
  std::vector<db::Message> m;
  // Even numbers are user messages and odd ones assistant messages, so m0 to m9 alternate.
  for (int i = 0; i < 10; ++i) m.push_back(add(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  auto current = add("user", "now");
  // m2 is the first message kept: the summary stands in for m0 and m1 only.
  db::insert_compaction(db(), {conversation, "S", m[2].id, "summary", std::nullopt, 100});

  // want holds just the part between the system message and the new user message; the loop adds
  // those two.
  struct Case {
    std::optional<std::int64_t> limit;
    std::optional<bool> history;
    std::vector<std::string> want;
  };
  const std::string note = "user: The earlier part of this conversation was compacted. Summary of the previous context:\n\nS";
  // After the cut m2 to m9 remain. Limit 3 keeps the last three, m7 to m9, and the note comes on
  // top without being counted. Limit 0 acts like no limit. With history off the note goes too,
  // whatever the limit.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt,
       {note, "user: m2", "assistant: m3", "user: m4", "assistant: m5", "user: m6", "assistant: m7", "user: m8",
        "assistant: m9"}},
      {3, std::nullopt, {note, "assistant: m7", "user: m8", "assistant: m9"}},
      {0, std::nullopt,
       {note, "user: m2", "assistant: m3", "user: m4", "assistant: m5", "user: m6", "assistant: m7", "user: m8",
        "assistant: m9"}},
      {-3, false, {}},
  };
  for (const auto& c : cases) {
    auto in = input(current);
    in.context_message_count = c.limit;
    in.include_history = c.history;
    in.system_prompt = "";  // given, even empty, it replaces the default
    auto got = shape(chat::build_chat_messages(db(), in));
    std::vector<std::string> want = {"system: "};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back("user: now");
    // A failure prints the limit to identify the case, with 99 standing for an unset one.
    EXPECT_EQ(got, want) << (c.limit ? *c.limit : 99);
  }
}

TEST_F(Builder, NewMessageCarriesItsImagesAndFiles) {
  auto current = add("user", "look");
  auto in = input(current);
  in.include_history = false;
  in.images = {{"a.png", "QUJD", "image/png"}};
  // The first file has usable text and is sent as it is. The second has only blanks beside its
  // binary data, so a notice naming the file and its type replaces the content.
  in.files = {{"notes.txt", "some notes", "text/plain", std::nullopt},
              {"scan.pdf", "  ", "application/pdf", std::string("%PDF-1.4")}};
  auto list = chat::build_chat_messages(db(), in);
  // Without history just the system message and the new one remain, so back() is the message under
  // test.
  ASSERT_EQ(list.size(), 2u);
  const auto& user = list.back();
  ASSERT_EQ(user.images.size(), 1u);
  EXPECT_EQ(user.images[0].data, "QUJD");
  EXPECT_EQ(user.images[0].mime_type, "image/png");
  ASSERT_EQ(user.text_files.size(), 2u);
  EXPECT_EQ(user.text_files[0].content, "some notes");
  // The type describes what is sent, here the notice, so it is text/plain although the input was
  // application/pdf.
  EXPECT_EQ(user.text_files[1].mime_type, "text/plain");
  EXPECT_EQ(user.text_files[1].content,
            "[Binary document \"scan.pdf\" (application/pdf) — the read tool is not available in this conversation, "
            "so its contents cannot be shown. Enable the read tool to inspect it.]");
}

TEST(BuilderText, XmlEscape) {
  // Each character is escaped once: "<" gives "&lt;", not "&amp;lt;", as would happen if
  // ampersands were replaced after the others. The apostrophe stays as it is.
  EXPECT_EQ(chat::xml_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
}

}  // namespace
}  // namespace qm::chat_test
