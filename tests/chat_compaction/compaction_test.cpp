// Compaction: the transcript's preparation and rendering, the threshold and the cut, and runs
// over a real database with a fake summary model (first and second compaction, an empty answer,
// a model that never answers, two runs of one conversation at once).

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "agent-core/snapcompact/archive.h"
#include "src/chat/compaction/compaction.h"
#include "src/chat/compaction/compaction_archive.h"
#include "src/chat/prepare/message_builder.h"
#include "src/llm/capabilities.h"
#include "src/db/conversations/compactions.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

using chat::CompactionEntry;
using chat::CompactionEntryKind;
using json = nlohmann::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using namespace providers::testing::script;

// The arguments are ordered for the tests' convenience; the struct itself takes id, text, tool
// name and kind. The id defaults to a constant because these tests do not compare it.
CompactionEntry entry(CompactionEntryKind kind, std::string text, std::optional<std::string> tool = std::nullopt,
                      std::string id = "m") {
  return {std::move(id), std::move(text), std::move(tool), kind};
}

// Takes a string rather than a char because letters such as "é" are two bytes in UTF-8, which the
// fill constructor of std::string cannot repeat.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CompactionTranscript, FixedTextsAreWhole) {
  // Puts a line break between lines and none after the last. The first line must not be empty: the
  // break is added once `out` holds text, so a leading blank line would vanish.
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
  };
  EXPECT_EQ(chat::SUMMARY_SYSTEM_PROMPT,
            "You are a summarization engine. You read a conversation transcript and output exactly one structured "
            "handoff summary for another LLM to resume the task. You never output anything besides the structured "
            "summary.");
  EXPECT_EQ(chat::SUMMARY_NEW_INSTRUCTIONS, joined({
      "Summarize the conversation above into a structured handoff summary for another LLM to resume the task.",
      "",
      "IMPORTANT: If the conversation ends with an unanswered question or a request awaiting user response, you MUST preserve that exact question/request.",
      "",
      "Use this format (sections can be omitted if not applicable):",
      "",
      "## Goal",
      "[User goals; list multiple if session covers different tasks.]",
      "",
      "## Constraints & Preferences",
      "- [Constraints or requirements mentioned]",
      "",
      "## Progress",
      "",
      "### Done",
      "- [x] [Completed tasks/changes]",
      "",
      "### In Progress",
      "- [ ] [Current work]",
      "",
      "### Blocked",
      "- [Issues preventing progress]",
      "",
      "## Key Decisions",
      "- **[Decision]**: [Brief rationale]",
      "",
      "## Next Steps",
      "1. [Ordered list of next actions]",
      "",
      "## Critical Context",
      "- [Important data, pending questions, references]",
      "",
      "## Additional Notes",
      "[Anything else important not covered above]",
      "",
      "Output only the structured summary. Keep sections concise. Preserve exact file paths, function names, error messages, and relevant tool outputs or command results.",
  }));
  // These instructions refer to the <previous-summary> tag that build_summary_prompt writes around
  // the old summary, so the name has to change in both places together.
  EXPECT_EQ(chat::SUMMARY_UPDATE_INSTRUCTIONS, joined({
      "Update the existing handoff summary in <previous-summary> from the new messages above, for another LLM to resume.",
      "",
      "MUST:",
      "- preserve all previous-summary information; add new progress, decisions, context.",
      "- Progress: move completed \"In Progress\" items to \"Done\".",
      "- update \"Next Steps\" for completed work.",
      "- preserve exact file paths, function names, error messages.",
      "- MAY remove irrelevant content.",
      "- If the new messages end with an unanswered user question/request: add it to Critical Context; replace any previous pending question if answered.",
      "- output only the structured summary; keep sections concise.",
      "- include mentioned repository state changes if any.",
  }));
}

// The limit covers the kept characters and not the marker, so a result can be longer than its
// input: ten letters cut to four come out as those four plus the marker.
TEST(CompactionTranscript, ElisionCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    double ratio;
    std::string want;
  };
  const std::string a2000(2000, 'a');
  // In bytes this is 4001, so a count by bytes would elide far more than one character, or cut a
  // letter in half.
  const std::string mixed = repeat("é", 1200) + "X" + repeat("ü", 800);  // 2001 characters
  // The ratio is the head's share of the limit: 2000 x 0.6 keeps 1200 characters in front and 800
  // at the end. For ten letters, limit 4 and ratio 0.5 keep two on either side and elide six. A
  // ratio of 2.0 acts as 1 (all head), -1.0 as 0 (all tail), and limit 0 leaves just the marker.
  const std::vector<Case> cases = {
      {a2000, 2000, 0.6, a2000},
      {mixed, 2000, 0.6, repeat("é", 1200) + "[... 1 chars elided ...]" + repeat("ü", 800)},
      {"abcdefghij", 4, 0.5, "ab[... 6 chars elided ...]ij"},
      {"abcdefghij", 4, 2.0, "abcd[... 6 chars elided ...]"},
      {"abcdefghij", 4, -1.0, "[... 6 chars elided ...]ghij"},
      {"abcdefghij", 0, 0.6, "[... 10 chars elided ...]"},
  };
  // The message shows the first 12 bytes, enough to tell the cases apart without printing
  // thousands of letters.
  for (const auto& c : cases) EXPECT_EQ(chat::elide_middle(c.text, c.limit, c.ratio), c.want) << c.text.substr(0, 12);
}

TEST(CompactionTranscript, PreparesAndRendersEveryKind) {
  // One character over the default limit of 2000, the smallest text that is elided.
  const std::string long_output(2001, 'o');
  // Far over the same limit, so it would be cut if ask_user results were treated like those of
  // other tools.
  const std::string long_answer(5000, 'q');
  const std::vector<CompactionEntry> entries = {
      entry(CompactionEntryKind::UserText, "  \t hello \n"),
      entry(CompactionEntryKind::ToolInput, "", "bash"),  // a call whose input was null
      entry(CompactionEntryKind::ToolOutput, long_output, "bash"),
      entry(CompactionEntryKind::ToolInput, "{\"q\":1}", "ask_user"),
      entry(CompactionEntryKind::ToolOutput, long_answer, "ask_user"),
      entry(CompactionEntryKind::AssistantText, " done "),
  };
  const auto prepared = chat::prepare_entries(entries, chat::ElisionLimits{});
  // Preparation gives one entry for each entry it takes, in order. The indices used below rely on
  // that.
  ASSERT_EQ(prepared.size(), entries.size());
  EXPECT_EQ(prepared[0].tool_name, "");
  EXPECT_EQ(prepared[2].text, std::string(1200, 'o') + "[... 1 chars elided ...]" + std::string(800, 'o'));
  EXPECT_EQ(prepared[4].text, long_answer);  // the user's answers stay whole

  // Text of the user and the assistant is trimmed, and every entry ends in a blank line. A call
  // with null input still gets its line, with nothing after the colon and space.
  const std::string plain = chat::render_transcript(prepared, false);
  EXPECT_EQ(plain, "User: hello\n\nTool call (bash): \n\nTool result (bash): " + prepared[2].text +
                       "\n\nTool call (ask_user): {\"q\":1}\n\nTool result (ask_user): " + long_answer +
                       "\n\nAssistant: done\n\n");
  // Marking puts \x0E and \x0F around tool calls and tool results, but not around an ask_user
  // result, which holds the user's own words. A hex escape takes in every hex digit that follows;
  // here the "T" ends it, so a label starting with a letter from A to F would need the literal
  // split.
  const std::string marked = chat::render_transcript(prepared, true);
  EXPECT_EQ(marked, "User: hello\n\n\x0ETool call (bash): \x0F\n\n\x0ETool result (bash): " + prepared[2].text +
                        "\x0F\n\n\x0ETool call (ask_user): {\"q\":1}\x0F\n\nTool result (ask_user): " + long_answer +
                        "\n\nAssistant: done\n\n");
}

TEST(CompactionTranscript, SummaryPromptAndClamp) {
  // The transcript's trailing blank line shrinks to one line break before the closing tag. With no
  // earlier summary there is no <previous-summary> block, and the instructions for a new summary
  // are used.
  EXPECT_EQ(chat::build_summary_prompt("User: a\n\n", std::nullopt),
            "<conversation>\nUser: a\n</conversation>\n\n" + std::string(chat::SUMMARY_NEW_INSTRUCTIONS));
  // An earlier row with an empty summary still asks for an update.
  EXPECT_EQ(chat::build_summary_prompt("User: a\n\n", std::string("")),
            "<previous-summary>\n\n</previous-summary>\n\n<conversation>\nUser: a\n</conversation>\n\n" +
                std::string(chat::SUMMARY_UPDATE_INSTRUCTIONS));
  // The expected block is 42 characters long: an 18-character opening tag, "old" between two line
  // breaks, and a 19-character closing tag. Spaces around the old summary are trimmed.
  EXPECT_EQ(chat::build_summary_prompt("x", std::string(" old \n")).substr(0, 42),
            "<previous-summary>\nold\n</previous-summary>");

  // 65536 characters but 131072 bytes: a limit in bytes would already clamp this text.
  const std::string exact = repeat("ß", 65536);
  EXPECT_EQ(chat::clamp_summary(exact), exact);
  // The character too many is dropped and the note is added on top of the limit, so a clamped
  // summary is slightly longer than the longest one left whole.
  EXPECT_EQ(chat::clamp_summary(exact + "!"), exact + "\n[summary clamped]");
}

TEST(CompactionMeasure, ThresholdsOfWindows) {
  // The values fit the smaller of 85% of the window and the window less 16384, never below zero.
  // For 128000 these are 108800 and 111616, so the percentage decides; for 16385 they are about
  // 13927 and 1, so the difference does.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {128000, 108800}, {200000, 170000}, {16384, 0}, {16385, 1}, {0, 0}, {1000000, 850000}};
  for (const auto& [window, want] : cases) EXPECT_EQ(chat::compaction_threshold(window), want) << window;
}

// The cut is the index of the first entry kept. Tokens are added up from the end until the budget
// is reached, and from there the search goes back to the nearest user text, so a kept tail starts
// with a question and not in the middle of a turn.
TEST(CompactionMeasure, CutPoints) {
  // Four characters are estimated as one token, so these helpers build entries of an exact size:
  // U(10) holds 40 characters.
  const auto U = [](std::size_t tokens) { return entry(CompactionEntryKind::UserText, std::string(tokens * 4, 'u')); };
  const auto A = [](std::size_t tokens) { return entry(CompactionEntryKind::AssistantText, std::string(tokens * 4, 'a')); };
  const auto T = [](std::size_t tokens) { return entry(CompactionEntryKind::ToolOutput, std::string(tokens * 4, 't'), "bash"); };
  struct Case {
    const char* what;
    std::vector<CompactionEntry> slice;
    std::optional<std::size_t> want;
  };
  // With a budget of 100, {10, 10, 10, 69} adds up to 99 and has no cut. In the fourth case the
  // last entry alone reaches 100 at index 3, and the nearest user text is at 2. In the scan-back
  // case 60 + 60 reaches the budget at index 3, again leading back to 2. A cut at 0 would leave
  // nothing to summarize, so it counts as none.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"below the budget", {U(10), A(10), U(10), A(69)}, std::nullopt},
      {"budget reached only at the first entry", {U(50), A(60)}, std::nullopt},
      {"the tail begins at the newest user text", {U(10), A(50), U(10), A(100)}, 2},
      {"an empty user text can be the cut", {U(10), A(50), U(0), A(100)}, 2},
      {"a single long turn", {U(10), T(40), T(40), T(40), A(10)}, std::nullopt},
      {"scan back to an older user text", {U(5), A(5), U(5), T(60), T(60)}, 2},
      {"position 0 is never taken", {U(5), T(60), T(60)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::find_cut_point(c.slice, 100), c.want) << c.what;
  // The default budget: a 20,000-token tail.
  EXPECT_EQ(chat::find_cut_point(std::vector<CompactionEntry>{U(1), A(1), U(1), A(19999)}), 2u);
  // 19997 + 1 + 1 + 1 reaches 20000 at entry 0, which is no cut. With 19999 above, the user text
  // at index 2 already completes the budget.
  EXPECT_EQ(chat::find_cut_point(std::vector<CompactionEntry>{U(1), A(1), U(1), A(19997)}), std::nullopt);
}

// Text and end of stream arrive in one piece, so the summary request finishes without further
// replies.
Reply summary_answer(const std::string& t) { return sse_reply({text_chunk(t) + finish()}); }

// Runs compaction on the fixture's conversation, with a model whose provider row points at the
// fake server. Messages are chained into a single branch, and text is sized by the
// four-characters-per-token estimate so that a test can land exactly on a threshold.
struct Compactions : ChatFixture {
  FakeProvider provider;
  // The newest message, which becomes the parent of the next one; empty until the first is added.
  std::string last_id;

  void SetUp() override {
    ChatFixture::SetUp();
    db().execute(
        "INSERT INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) VALUES "
        "('p1', 'P', 'lmstudio', ?, 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        provider.base_url());
    // The model id has no known capabilities, so the default context window applies, and with it
    // the threshold of 108800 tokens.
    db().execute(
        "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
        "('m1', 'M', 'p1', 'not-in-any-catalogue', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
    // compact_conversation is given a conversation and no model. This row links the two, and
    // through the model's provider the summary request reaches the fake server.
    db::CreateConversationParticipantRequest req;
    req.conversation_id = conversation;
    req.participant_type = "model";
    req.participant_id = "m1";
    db::insert_participant(db(), req);
  }
  std::string add(const std::string& sender, const std::string& content) {
    db::CreateMessageRequest r;
    r.conversation_id = conversation;
    r.sender_type = sender;
    r.content = content;
    // The first message gets no parent and is the root of the branch.
    if (!last_id.empty()) r.parent_id = last_id;
    last_id = db::insert_message(db(), r).id;
    return last_id;
  }
  // A user message and a reply of `tokens` estimated tokens.
  std::string exchange(const std::string& user, std::size_t tokens) {
    // The user message's id is returned, not the reply's, because a cut falls on a user text and
    // is stored under that message's id.
    const std::string id = add("user", user);
    add("model", std::string(tokens * 4, 'r'));
    return id;
  }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM compactions"); }
  // The last message of a request is the summary prompt. Asking for a request that was not made
  // throws, which fails the test.
  json user_prompt(std::size_t request) {
    return json::parse(provider.requests().at(request).body)["messages"].back()["content"];
  }
};

TEST_F(Compactions, BelowTheThresholdNothingHappensAndAtItASummaryIsWritten) {
  exchange("ask1", 50000);
  const std::string second = exchange("ask2", 58797);
  // 1 + 50000 + 1 + 58797 = 108799 tokens: one below the threshold of the default window.
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  // Staying below the threshold counts as success: no row, no request and no error.
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(provider.requests().empty());

  // Four more characters are one more token: 108799 becomes 108800. Reaching the threshold is
  // enough, it need not be passed.
  db().execute("UPDATE messages SET content = content || 'rrrr' WHERE id = ?", last_id);
  provider.reply(summary_answer("  ## Goal\nfirst summary\n"));
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  ASSERT_EQ(rows(), 1);
  auto row = db::load_latest_compaction(db(), conversation);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->method, "soft");
  EXPECT_EQ(row->summary, "## Goal\nfirst summary");
  // The last reply alone exceeds the 20,000-token tail, so the search goes back from it to its
  // question, the second user message.
  EXPECT_EQ(row->first_kept_message_id, second);
  EXPECT_EQ(row->tokens_before, 108800);
  // A soft compaction stores text alone; an archive belongs to the snapcompact method.
  EXPECT_FALSE(row->archive_json);

  const auto body = json::parse(provider.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], chat::SUMMARY_SYSTEM_PROMPT);
  const std::string prompt = user_prompt(0);
  EXPECT_TRUE(prompt.starts_with("<conversation>\nUser: ask1\n\nAssistant: rrr")) << prompt.substr(0, 80);
  // The kept messages still go to the model as they are, so they have no place in the summary.
  EXPECT_EQ(prompt.find("ask2"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with(chat::SUMMARY_NEW_INSTRUCTIONS));
}

TEST_F(Compactions, TheSecondStartsAtThePreviousCutAndUpdatesTheSummary) {
  // The two exchanges make 1 + 60000 + 1 + 60000 = 120002 tokens, above the threshold; a
  // two-letter question is rounded up to one token.
  exchange("q1", 60000);
  const std::string q2 = exchange("q2", 60000);
  provider.reply(summary_answer("summary one"));
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  ASSERT_EQ(rows(), 1);
  // From the cut: q2 and its 60,000-token reply, plus the summary; a third exchange crosses again.
  const std::string q3 = exchange("q3", 50000);
  provider.reply(summary_answer("summary two"));
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  ASSERT_EQ(rows(), 2);
  auto row = db::load_latest_compaction(db(), conversation);
  EXPECT_EQ(row->first_kept_message_id, q3);
  EXPECT_EQ(row->summary, "summary two");
  // The leading 3 is the old summary: "summary one" has 11 characters, rounded up to three tokens.
  // The first exchange no longer counts on its own, and the total of 110005 is above the threshold
  // again.
  EXPECT_EQ(row->tokens_before, 3 + 1 + 60000 + 1 + 50000);
  const std::string prompt = user_prompt(1);
  EXPECT_TRUE(prompt.starts_with("<previous-summary>\nsummary one\n</previous-summary>\n\n<conversation>\nUser: q2\n\n"));
  // The first exchange reaches the second summary through the previous one, not as transcript.
  EXPECT_EQ(prompt.find("User: q1"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with(chat::SUMMARY_UPDATE_INSTRUCTIONS));
  (void)q2;
}

TEST_F(Compactions, ASingleLongTurnHasNoCut) {
  add("user", "do it all");
  // 120,000 tokens in one turn are above the threshold, but the sole user text is entry 0, which
  // cannot be the cut. The run therefore ends as a success with nothing done.
  for (int i = 0; i < 4; ++i) add("model", std::string(30000 * 4, 'x'));
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(Compactions, AnEmptySummaryWritesNoRow) {
  exchange("q1", 60000);
  exchange("q2", 60000);
  // Nothing but whitespace, so the answer is empty once it is trimmed.
  provider.reply(summary_answer(" \n\t "));
  auto r = chat::compact_conversation(st, conversation);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the summary model returned an empty answer");
  // A row with an empty summary would hide the older messages behind nothing, so a failed run
  // leaves the table as it was.
  EXPECT_EQ(rows(), 0);
}

TEST_F(Compactions, AModelThatNeverAnswersIsGivenUp) {
  exchange("q1", 60000);
  exchange("q2", 60000);
  Reply stall;
  // A line starting with a colon is a comment in an event stream: the connection is open and bytes
  // arrive, yet no event ever does.
  stall.pieces = {": waiting\n\n"};
  stall.stall_after_pieces = true;
  provider.reply(stall);
  // A short limit is passed in to keep the test quick; the error names the limit that was used.
  auto r = chat::compact_conversation(st, conversation, rt::CancellationToken(), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "summary request timed out after 300 ms");
  EXPECT_EQ(rows(), 0);
}

TEST_F(Compactions, OneRunPerConversationAtATime) {
  exchange("q1", 60000);
  exchange("q2", 60000);
  Reply stall;
  stall.pieces = {": waiting\n\n"};
  stall.stall_after_pieces = true;
  provider.reply(stall);
  rt::CancellationToken exit_token;
  // The launch policy puts the run on its own thread. The future's destructor waits for that
  // thread, so if an assertion leaves the test early, the stalled run must first end by its own
  // time limit.
  auto first = std::async(std::launch::async, [&] { return chat::compact_conversation(st, conversation, exit_token); });
  // Once the request has arrived, the first run surely holds the conversation. Without this wait
  // the second call could get there first and stall itself.
  ASSERT_TRUE(wait_until([&] { return provider.requests().size() == 1; }));
  // The second run finds the first under way and ends at once, asking nothing.
  EXPECT_TRUE(chat::compact_conversation(st, conversation));
  EXPECT_EQ(provider.requests().size(), 1u);
  // Ends the stalled request at once; otherwise get() below would wait for the time limit.
  exit_token.cancel();
  auto r = first.get();
  ASSERT_FALSE(r);
  // The cancelled run leaves no partial row.
  EXPECT_EQ(rows(), 0);
  // Once it ended, the conversation can be compacted again.
  provider.reply(summary_answer("later"));
  EXPECT_TRUE(chat::compact_conversation(st, conversation));
  EXPECT_EQ(rows(), 1);
}

// Text that wraps into many pages: numbered lines, so every page differs.
std::string long_text(std::size_t lines) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) out += "line " + std::to_string(i) + " of the earlier transcript\n";
  return out;
}

// Makes a row as compaction stores it: the archive keeps its provider and source text but not its
// frames, which loading then has to draw. `text` must be long enough to fill frames, since the
// archive is used right after the check. That check is an EXPECT because ASSERT macros cannot
// stand in a function that returns a value.
db::Compaction archive_row(const std::string& id, const std::string& text, const std::string& provider = "anthropic") {
  auto archive = snapcompact::build_snapcompact_archive(text, provider);
  EXPECT_TRUE(archive);
  db::Compaction row;
  row.id = id;
  row.method = "snapcompact";
  row.summary = "archived";
  row.archive_json = snapcompact::to_json(snapcompact::without_frames(*archive));
  return row;
}

TEST(CompactionArchive, DrawnOnceThenServedFromTheCache) {
  const db::Compaction row = archive_row("row-a", long_text(3000));
  // The counters belong to the whole process, so the test compares with their values from just
  // before its own loads.
  const auto before = chat::archive_cache_stats();
  auto first = chat::load_compaction_archive(row);
  auto second = chat::load_compaction_archive(row);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->frames.empty());
  EXPECT_EQ(*first, *second);
  // Two loads, one drawing: the second was answered from the cache.
  EXPECT_EQ(chat::archive_cache_stats().drawings, before.drawings + 1);
  // The frames of a drawing are the same as those the archive was first built with.
  EXPECT_EQ(*first, *snapcompact::build_snapcompact_archive(long_text(3000), "anthropic"));
}

TEST(CompactionArchive, TheSeventeenthRowEmptiesTheCache) {
  const std::string text = long_text(2500);
  // Gives every load an id not used before, because a known id could be served from the cache
  // without adding an entry. The shared text shows that rows are kept apart by id and not by
  // content.
  int next = 0;
  auto load_new = [&] {
    const std::string id = "r" + std::to_string(next++);
    EXPECT_TRUE(chat::load_compaction_archive(archive_row(id, text)));
    return id;
  };
  // The cache is the process's: other tests of this program may have filled it. Load new rows
  // until it holds exactly the last one (it never holds more than 16, so this ends).
  std::string first = load_new();
  while (chat::archive_cache_stats().entries != 1) first = load_new();
  // The one row left from the loop plus 15 make 16, the most the cache holds. The next load clears
  // them all and stays as the single entry.
  for (int i = 0; i < 15; ++i) load_new();
  EXPECT_EQ(chat::archive_cache_stats().entries, 16u);
  load_new();
  EXPECT_EQ(chat::archive_cache_stats().entries, 1u);
  const auto drawn = chat::archive_cache_stats().drawings;
  // This row was cached when the cache was full. That it has to be drawn again proves the clearing
  // dropped it.
  ASSERT_TRUE(chat::load_compaction_archive(archive_row(first, text)));  // drawn again
  EXPECT_EQ(chat::archive_cache_stats().drawings, drawn + 1);
}

TEST(CompactionArchive, RowsThatCannotBeDrawnAndTheirPrices) {
  // Without provider and source text the stored archive is all there is: no frames.
  db::Compaction bare;
  bare.id = "bare";
  bare.method = "snapcompact";
  // Worth 100 tokens, far from the 3 of head and tail, so the price shows which of the two was
  // measured.
  bare.summary = std::string(400, 's');
  bare.archive_json = R"({"shape":"8on22-bw","head_text":"abcdefgh","tail_text":"abcd","frames":[],"chars_dropped":0})";
  auto loaded = chat::load_compaction_archive(bare);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->frames.empty());
  EXPECT_EQ(chat::estimate_compaction_tokens(bare, "openai"), 3u);  // head 2 + tail 1, no frames, not the summary

  // A damaged archive, or a soft row whatever it holds, is priced by its summary.
  db::Compaction damaged = bare;
  // The JSON is well formed but names a key twice. An ordinary parse would quietly keep the last
  // value; the archive reader refuses it.
  damaged.archive_json = R"({"shape":"x","shape":"y"})";
  EXPECT_FALSE(chat::load_compaction_archive(damaged));
  EXPECT_EQ(chat::estimate_compaction_tokens(damaged, "openai"), 100u);
  db::Compaction soft = archive_row("soft", long_text(3000));
  // The method decides, not the archive the row still holds: the price is the eight-letter
  // summary's two tokens.
  soft.method = "soft";
  soft.summary = "abcdefgh";
  EXPECT_EQ(chat::estimate_compaction_tokens(soft, "anthropic"), 2u);
  // A drawn archive is priced by its frames for the reading model's family, plus head and tail.
  const db::Compaction drawn = archive_row("drawn", long_text(3000));
  auto archive = chat::load_compaction_archive(drawn);
  ASSERT_TRUE(archive);
  // The row was drawn for "anthropic" but is priced for the model that will read it: 1120 tokens a
  // frame for "gemini", times the number of frames loaded.
  EXPECT_EQ(chat::estimate_compaction_tokens(drawn, "gemini"),
            1120 * archive->frames.size() + chat::estimate_compaction_text_tokens(archive->head_text) +
                chat::estimate_compaction_text_tokens(archive->tail_text));

  // Text too short for frames: nothing, every time.
  db::Compaction short_row = bare;
  short_row.id = "short";
  // With provider and source text present the frames have to be drawn from the text, unlike the
  // bare row above, which is returned as stored.
  short_row.archive_json = R"({"shape":"8on22-bw","head_text":"","tail_text":"","frames":[],"chars_dropped":0,)"
                           R"("provider":"anthropic","source_text":"tiny"})";
  EXPECT_FALSE(chat::load_compaction_archive(short_row));
  EXPECT_FALSE(chat::load_compaction_archive(short_row));
}

TEST(CompactionArchive, NewSourceTextContinuesThePreviousRow) {
  EXPECT_EQ(chat::merge_archive_source(std::nullopt, "new"), "new");
  db::Compaction soft;
  soft.method = "soft";
  soft.summary = "old summary";
  // An older summary stands in for the messages it replaced, with a blank line before the new
  // text. An empty one, as below, adds neither text nor separator.
  EXPECT_EQ(chat::merge_archive_source(soft, "new"), "old summary\n\nnew");
  soft.summary = "";
  EXPECT_EQ(chat::merge_archive_source(soft, "new"), "new");
  db::Compaction snap = archive_row("merge", long_text(3000));
  // An archived row hands on its complete source text instead of its short summary, so nothing of
  // the earlier transcript is lost when archives follow one another.
  EXPECT_EQ(chat::merge_archive_source(snap, "new"), long_text(3000) + "\n\nnew");
  // An archive that cannot be read falls back to the row's summary, which archive_row sets to
  // "archived".
  snap.archive_json = "{";
  EXPECT_EQ(chat::merge_archive_source(snap, "new"), "archived\n\nnew");
}

// The same conversation, with a model known to take images, which lets compaction store an archive
// instead of asking for a summary.
struct VisionCompactions : Compactions {
  void SetUp() override {
    Compactions::SetUp();
    st.capabilities = llm::new_capabilities_cache();
    llm::CapabilityIndex index;
    llm::ModelCapabilities caps;
    caps.supports_vision = true;
    // The key is the provider type and model id of the rows inserted by Compactions::SetUp. If
    // either differed, the model would count as unknown and get the soft method.
    index.entries[{"lmstudio", "not-in-any-catalogue"}] = caps;
    llm::install_capability_index(*st.capabilities, std::move(index), llm::CapabilitySource::Bundled);
  }
};

TEST_F(VisionCompactions, AModelThatTakesImagesGetsAnArchiveWithoutStoredFrames) {
  add("user", "q1");
  add("model", long_text(14000));  // about 100,000 tokens
  // The 25,000-token reply alone fills the kept tail, so the cut falls on this question and
  // everything before it is archived.
  const std::string q2 = exchange("q2", 25000);
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  EXPECT_TRUE(provider.requests().empty());  // no summary model asked
  auto row = db::load_latest_compaction(db(), conversation);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->method, "snapcompact");
  EXPECT_EQ(row->first_kept_message_id, q2);
  ASSERT_TRUE(row->archive_json);
  const auto stored = snapcompact::archive_from_json(*row->archive_json);
  // Frames are left out of the database because they can be drawn again from the stored source
  // text and provider.
  EXPECT_TRUE(stored.frames.empty());
  EXPECT_EQ(stored.provider, "lmstudio");
  EXPECT_TRUE(stored.source_text.starts_with("User: q1\n\nAssistant: line 0 of")) << stored.source_text.substr(0, 40);
  EXPECT_TRUE(row->summary.starts_with("Conversation history before this point was archived as 8 bitmap frames "
                                       "(snapcompact): the frames are a verbatim visual archive"))
      << row->summary;

  // The next turn's note carries the summary, head and tail, and one PNG per frame.
  const auto note = chat::build_compaction_note_message(*row);
  EXPECT_EQ(note.role, "user");
  EXPECT_TRUE(note.content.starts_with("The earlier part of this conversation was compacted. Conversation history"));
  // The head is the beginning of the transcript as text, so the model can read it without the
  // images.
  EXPECT_NE(note.content.find("\n\n<archive-head>\nUser: q1"), std::string::npos);
  EXPECT_TRUE(note.content.ends_with("\n</archive-tail>"));
  // Drawn anew from the row, and the same number that its summary announces to the model.
  ASSERT_EQ(note.images.size(), 8u);
  for (const auto& image : note.images) {
    EXPECT_EQ(image.mime_type, "image/png");
    EXPECT_TRUE(image.data.starts_with("iVBORw0KGgo"));  // the PNG signature in base64
  }
}

TEST_F(VisionCompactions, TextTooShortForFramesGetsASummary) {
  db().execute("UPDATE providers SET base_url = base_url");  // keep the fixture's provider
  // Installed over the index from SetUp, this time with a window size as well.
  llm::CapabilityIndex index;
  llm::ModelCapabilities caps;
  caps.supports_vision = true;
  caps.max_context_length = 16384;  // threshold 0: every reply is measured
  index.entries[{"lmstudio", "not-in-any-catalogue"}] = caps;
  llm::install_capability_index(*st.capabilities, std::move(index), llm::CapabilitySource::Bundled);
  add("user", "hello");
  add("model", "hi there");
  // The reply is exactly the 20,000-token tail, so the cut falls on this question. Just the two
  // short greetings remain before it, too little text to fill a frame.
  exchange("the real question", 20000);
  // When no archive can be drawn, the run turns to the summary model, so an answer has to be ready
  // even for a model that takes images.
  provider.reply(summary_answer("short summary"));
  ASSERT_TRUE(chat::compact_conversation(st, conversation));
  auto row = db::load_latest_compaction(db(), conversation);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->method, "soft");
  EXPECT_EQ(row->summary, "short summary");
  EXPECT_FALSE(row->archive_json);
}

}  // namespace
}  // namespace qm::chat_test
