/*
 * Drives stream_agent with scripted model output and checks the reply it builds. A ScriptedModel
 * plays back a list of items and errors, drive() runs an agent on it and records what the consumer
 * callback receives, and the tests compare that record with the final content, thinking and error.
 * They cover the output limit, error tolerance, cancellation, reasoning text, a caller that keeps
 * the text itself, and tool calls. The last test checks the small text and image helpers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/llm/agent_streaming.h"
#include "src/llm/llm.h"
#include "tests/llm/support.h"

namespace qm::llm {
namespace {

using providers::CompletionError;
using providers::StreamItem;
using Step = std::expected<StreamItem, CompletionError>;

// A model whose streamed answer is a fixed list of items and errors. `before_each` runs
// before each one is handed out (to cancel a token at a chosen point).
class ScriptedModel final : public providers::CompletionModel {
 public:
  // The braces make a list holding this one script, so every model call replays it.
  explicit ScriptedModel(std::vector<Step> steps) : turns_{std::move(steps)} {}
  // One script per model call, in order; the last one repeats.
  explicit ScriptedModel(std::vector<std::vector<Step>> turns) : turns_(std::move(turns)) {}
  // Receives the index of the item within the current stream, counted from 0. It may stay empty.
  std::function<void(std::size_t)> before_each;

  // The tests only stream. A non-streaming call gets an error with a text that is easy to
  // recognise.
  providers::Pending<providers::CompletionResult> completion(providers::CompletionRequest,
                                                             providers::CancelToken) const override {
    return providers::Pending<providers::CompletionResult>(
        [] { return providers::CompletionResult(std::unexpected(CompletionError::request("not scripted"))); });
  }
  providers::Pending<providers::StreamResult> stream(providers::CompletionRequest,
                                                     providers::CancelToken) const override {
    // The lambda and the stream it creates point into this model, so the model must outlive both.
    return providers::Pending<providers::StreamResult>([this]() -> providers::StreamResult {
      // With two scripts, calls 0, 1 and 2 play scripts 0, 1 and 1. There must be at least one
      // script: with none, size() - 1 would wrap around to a huge index.
      const std::size_t turn = std::min(calls_++, turns_.size() - 1);
      return std::make_unique<Stream>(this, &turns_[turn]);
    });
  }

 private:
  struct Stream final : providers::CompletionStream {
    Stream(const ScriptedModel* m, const std::vector<Step>* s) : model(m), steps(s) {}
    std::optional<Step> next() override {
      if (at >= steps->size()) return std::nullopt;
      // Runs before the item is returned and before the index moves on, so a token cancelled here
      // is already cancelled when the driver receives the item.
      if (model->before_each) model->before_each(at);
      // Copies the step and leaves the script whole, since a later call may play it again.
      return (*steps)[at++];
    }
    const ScriptedModel* model;
    const std::vector<Step>* steps;
    std::size_t at = 0;
  };
  std::vector<std::vector<Step>> turns_;
  // Mutable because stream() is const but has to count its calls.
  mutable std::atomic<std::size_t> calls_{0};
};

Step text(std::string t) { return providers::TextDelta{std::move(t)}; }
// A fragment of the reasoning block with this id; whole() below gives a complete block under such
// an id.
Step delta(std::string id, std::string t) { return providers::ReasoningDelta{std::move(id), std::move(t)}; }
Step whole(std::string id, std::string t) {
  providers::ReasoningItem item;
  item.reasoning.id = std::move(id);
  item.reasoning.text = std::move(t);
  return item;
}
Step fail(std::string message) { return std::unexpected(CompletionError::provider(std::move(message))); }
// The usage numbers are fixed at 3 and 5, and the usage log line checked below depends on them.
Step final_item(bool at_limit) {
  providers::FinalItem f;
  f.stopped_at_max_tokens = at_limit;
  f.stop_reason = at_limit ? "length" : "stop";
  f.usage.input_tokens = 3;
  f.usage.output_tokens = 5;
  return f;
}

struct Seen {
  std::vector<std::string> answer;
  std::vector<std::string> reasoning;
};

struct Driven {
  ReplyResult result;
  Seen seen;
};

// Runs one agent to its end and returns the reply together with what the consumer saw. The
// on_answer callback may stop the run by returning false; without one, every piece is accepted.
Driven drive(std::shared_ptr<ScriptedModel> model, rt::CancellationToken token = {},
             std::function<bool(const std::string&)> on_answer = {}) {
  // Shared, so that any copy of the callback writes to the same record, which is read after the
  // run.
  auto seen = std::make_shared<Seen>();
  auto agent = agent::AgentBuilder(model).build();
  // The label "test" is what shows up as "[test]" in the log lines the tests count.
  auto result = stream_agent(std::move(agent), build_user_message("q", {}, {}), {}, token, "test",
                             [seen, on_answer](std::string t, ChunkKind kind) {
                               if (std::holds_alternative<AnswerText>(kind)) {
                                 // Recorded before on_answer decides, so the piece that stops the
                                 // run is in the record as well.
                                 seen->answer.push_back(t);
                                 if (on_answer) return on_answer(t);
                               }
                               if (std::holds_alternative<ReasoningText>(kind)) seen->reasoning.push_back(t);
                               return true;
                             });
  return {std::move(result), *seen};
}

Driven drive(std::vector<Step> steps) { return drive(std::make_shared<ScriptedModel>(std::move(steps))); }

TEST(StreamDriver, AnswerCutAtTheOutputLimitCarriesTheNotice) {
  testing::LogCapture log;
  auto d = drive({text("Part one"), text(" and two"), final_item(true)});
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.result->content, "Part one and two");
  // The run still succeeds with its full text; the notice travels beside it in stream_error.
  EXPECT_EQ(d.result->stream_error, std::string(kOutputLimitNotice));
  EXPECT_EQ(kOutputLimitNotice.size(), 146u);
  EXPECT_EQ(log.count("✂️ [test] Response stopped at the output token limit (max_tokens)"), 1u);
  EXPECT_EQ(log.count("📊 [test] Usage: 3 input, 5 output tokens"), 1u);

  auto clean = drive({text("done"), final_item(false)});
  ASSERT_TRUE(clean.result);
  EXPECT_EQ(clean.result->stream_error, std::nullopt);

  // A pending error outranks the notice.
  auto both = drive({text("x"), final_item(true), fail("overloaded")});
  // The error follows the final item here, so the driver has to keep reading after that item to
  // see it.
  ASSERT_TRUE(both.result);
  EXPECT_EQ(both.result->stream_error, "overloaded");
}

TEST(StreamDriver, TwoErrorsInARowAreRiddenOverAndTheThirdEndsTheRun) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<std::string> content;  // absent: the run fails
    std::optional<std::string> stream_error;
    std::string failure;
  };
  // An answer item resets the count of errors in a row: a, b, x, c, d, y never reaches three. The
  // third in a row ends the run, which succeeds with that error attached if there was text and
  // fails otherwise. A stream that ends after fewer reports its last pending error, b in the fifth
  // row, and a final item does not clear one. A decode error is stricter: after text it ends the
  // run at once, before text it counts like the others.
  const std::vector<Case> cases = {
      {"two then good items", {fail("a"), fail("b"), text("ok"), final_item(false)}, "ok", std::nullopt, ""},
      {"many errors, never three in a row",
       {fail("a"), fail("b"), text("x"), fail("c"), fail("d"), text("y"), final_item(false)}, "xy", std::nullopt, ""},
      {"third in a row with text", {text("partial"), fail("a"), fail("b"), fail("c"), text("never")}, "partial", "c", ""},
      {"third in a row without text", {fail("a"), fail("b"), fail("c"), text("never")}, std::nullopt,
       std::nullopt, "c"},
      {"end right after two errors", {text("t"), fail("a"), fail("b")}, "t", "b", ""},
      {"errors and no text", {fail("first"), final_item(false)}, std::nullopt, std::nullopt, "first"},
      {"decode error after text ends at once", {text("t"), fail("error decoding response body"), text("never")}, "t",
       "error decoding response body", ""},
      {"decode error before text counts as an error", {fail("error decoding response body"), text("t")}, "t",
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes a copy of the steps, so the table stays unchanged.
    auto d = drive(c.steps);
    if (!c.content) {
      ASSERT_FALSE(d.result);
      EXPECT_EQ(d.result.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(d.result) << d.result.error();
    EXPECT_EQ(d.result->content, *c.content);
    // Errors that were ridden over must leave no trace here, hence the rows that expect
    // std::nullopt.
    EXPECT_EQ(d.result->stream_error, c.stream_error);
  }
}

TEST(StreamDriver, ErrorLinesNameTheCounts) {
  testing::LogCapture log;
  auto d = drive({fail("a"), text("ok")});
  ASSERT_TRUE(d.result);
  // The log keeps the "ProviderError: " prefix, while the error texts in the results above come
  // without it.
  EXPECT_EQ(log.count("⚠️ [test] Stream error (1/3), continuing: ProviderError: a"), 1u);
  EXPECT_EQ(log.count("✅ [test] Stream completed successfully"), 1u);
}

TEST(StreamDriver, CancellationReturnsThePartialAnswer) {
  {
    rt::CancellationToken token;
    auto model = std::make_shared<ScriptedModel>(std::vector<Step>{text("first"), text(" second"), final_item(true)});
    // The lambda holds a copy of the token, and cancelling the copy must reach the driver. It
    // returns true, so the stop can only come from the token.
    auto d = drive(model, token, [token](const std::string&) {
      token.cancel();
      return true;
    });
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.result->content, "first");
    // The final item would have brought the output limit notice, but it is never taken into
    // account after the cancellation.
    EXPECT_EQ(d.result->stream_error, std::nullopt);
    EXPECT_EQ(d.seen.answer, std::vector<std::string>{"first"});
  }
  {
    // A consumer's false stops the run the same way, also over a pending error.
    auto model = std::make_shared<ScriptedModel>(std::vector<Step>{fail("a"), text("one"), text("two")});
    auto d = drive(model, {}, [](const std::string&) { return false; });
    ASSERT_TRUE(d.result);
    // The piece the consumer answered with false still belongs to the content, because the driver
    // keeps the text itself in this call.
    EXPECT_EQ(d.result->content, "one");
    EXPECT_EQ(d.result->stream_error, std::nullopt);
  }
  {
    // A token cancelled while an item is already waiting wins over that item.
    rt::CancellationToken token;
    auto model = std::make_shared<ScriptedModel>(std::vector<Step>{text("kept"), text("dropped")});
    model->before_each = [token](std::size_t i) {
      // Index 1 is "dropped", so the token is cancelled just before that item is handed over.
      if (i == 1) token.cancel();
    };
    auto d = drive(model, token);
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.result->content, "kept");
  }
}

TEST(StreamDriver, ReasoningBlocksAndTaggedThinking) {
  auto d = drive({delta("r1", "Think"), delta("r1", "ing"), whole("r1", "Thinking, done."), delta("r2", " Next."),
                  text("<think>ignored</think>Answer")});
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.result->content, "Answer");
  // The complete block replaces the fragments with the same id, so "Thinking" does not appear
  // twice, and the r2 fragment is appended. The tagged text is cut from the answer but not used as
  // thinking, because real reasoning is present.
  EXPECT_EQ(d.result->thinking, "Thinking, done. Next.");
  // The consumer is called for all four reasoning items, the complete block included, although it
  // repeats earlier fragments.
  EXPECT_EQ(d.seen.reasoning.size(), 4u);

  // Without separate reasoning the tagged part becomes the thinking, and the blanks around the
  // remaining answer are trimmed.
  auto tagged = drive({text("<think>plan</think>\nthe answer ")});
  ASSERT_TRUE(tagged.result);
  EXPECT_EQ(tagged.result->content, "the answer");
  EXPECT_EQ(tagged.result->thinking, "plan");

  // Reasoning made only of blanks ends up as empty text.
  auto blank = drive({delta("r", "  "), text("a")});
  ASSERT_TRUE(blank.result);
  EXPECT_EQ(blank.result->thinking, "");
}

// A tool that answers with a line of text and an image.
class LookTool final : public agent::Tool {
 public:
  std::string name() const override { return "look"; }
  std::string description() const override { return "Looks."; }
  agent::ToolSchema schema() const override { return agent::Json::object(); }
  agent::ToolResult call(const agent::Json&, const agent::ToolContext&) const override {
    // The text part comes first and the image second; the expected result text below has them in
    // this order.
    agent::ToolOutput out = agent::text_output("seen");
    providers::Image image;
    image.data = "QUJD";
    image.media_type = providers::ImageMediaType::Png;
    out.emplace_back(std::in_place_type<providers::Image>, image);
    return out;
  }
};

// A caller that keeps the answer text itself is the one holder of it: the reply and the
// driver's decisions come from the text the caller kept, not from what the stream sent.
TEST(StreamDriver, TheReplyIsBuiltFromTheTextTheCallerKeeps) {
  struct Case {
    std::size_t keep;  // answer pieces the caller accepts before it stops the run
    std::string content;
    std::optional<std::string> thinking;
  };
  // With keep at 2 the callback accepts the tagged piece and "Ans", then refuses "wer", which
  // leaves "Ans". With keep at 3 nothing is refused, since the script has exactly three answer
  // pieces.
  const std::vector<Case> cases = {
      {3, "Answer", "plan"},
      {2, "Ans", "plan"},
      {1, "", "plan"},  // the tagged thinking alone: an empty answer, not a failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    auto model = std::make_shared<ScriptedModel>(
        std::vector<Step>{text("<think>plan</think>"), text("Ans"), text("wer"), final_item(false)});
    std::string kept;
    std::size_t pieces = 0;
    // The extra last argument lets the driver read the caller's text whenever it needs it. It
    // returns a view of kept, so that string has to live until the call is over.
    auto result = stream_agent(
        agent::AgentBuilder(model).build(), build_user_message("q", {}, {}), {}, {}, "test",
        [&](std::string t, ChunkKind kind) {
          if (!std::holds_alternative<AnswerText>(kind)) return true;
          // Refuses before appending, so unlike in the cancellation test the refused piece is not
          // part of the content.
          if (pieces++ == c.keep) return false;
          kept += t;
          return true;
        },
        [&kept] { return std::string_view(kept); });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->content, c.content);
    EXPECT_EQ(result->thinking, c.thinking);
  }
}

TEST(StreamDriver, ToolCallsAndResultsReachTheConsumer) {
  providers::ToolCall call;
  // The two ids differ so that a mix-up shows: the expected lines carry "t1" as the id and "c1" as
  // the call id.
  call.id = "t1";
  call.call_id = "c1";
  call.name = "look";
  call.arguments = agent::Json::parse(R"({"at": [1, 2]})");
  // The first script asks for the tool and the second gives the answer, so the run needs two model
  // calls with the tool run between them.
  auto model = std::make_shared<ScriptedModel>(
      std::vector<std::vector<Step>>{{providers::ToolCallItem{call}, final_item(false)}, {text("It is ABC."), final_item(false)}});
  std::vector<std::string> seen;
  auto agent = agent::AgentBuilder(model).tool(std::make_shared<LookTool>()).build();
  auto result = stream_agent(std::move(agent), build_user_message("q", {}, {}), {}, {}, "test",
                             [&](std::string t, ChunkKind kind) {
                               // Each event becomes one line in a shared list, which lets a single
                               // comparison check both contents and order. The brackets show the
                               // text argument, expected to be empty for calls and results.
                               if (auto* c = std::get_if<ToolCallStarted>(&kind))
                                 seen.push_back("call " + c->id + " " + c->name + " " + c->arguments.dump() + " " +
                                                c->call_id.value_or("-") + " [" + t + "]");
                               else if (auto* r = std::get_if<ToolCallCompleted>(&kind))
                                 seen.push_back("result " + r->id + " " + r->output_text + " [" + t + "]");
                               else seen.push_back("text " + t);
                               return true;
                             });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->content, "It is ABC.");
  // The image in the tool result is flattened into a data URL on a line after the text, and the
  // call's arguments arrive as compact JSON.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(call t1 look {"at":[1,2]} c1 [])",
                                            "result t1 seen\ndata:image/png;base64,QUJD []", "text It is ABC."}));
}

TEST(StreamDriver, ErrorTextsAndImageUrls) {
  struct Case {
    std::string in, out;
  };
  // Known prefixes are removed one after another from the front, so the first row loses three and
  // keeps "500". Removal stops at other text: "Error sending request: y" stays whole, as does a
  // bare "Error". A text that is only a prefix becomes empty.
  for (const auto& c : std::vector<Case>{{"CompletionError: ProviderError: HTTP error: 500", "500"},
                                         {"CompletionError: x", "x"},
                                         {"HTTP error: Error sending request: y", "Error sending request: y"},
                                         {"Error", "Error"},
                                         {"ProviderError: ", ""}})
    EXPECT_EQ(clean_error_text(c.in), c.out) << c.in;

  providers::Image image;
  image.data = "AAAA";
  // No media type was set on this image, and PNG is what comes out.
  EXPECT_EQ(image_part_url(image), "data:image/png;base64,AAAA");
  image.media_type = providers::ImageMediaType::Webp;
  EXPECT_EQ(image_part_url(image), "data:image/webp;base64,AAAA");
  image.kind = providers::ImageSourceKind::Url;
  image.data = "https://example.test/a.png";
  // For this kind the data already is the address and is returned unchanged; the WebP type set
  // earlier plays no part.
  EXPECT_EQ(image_part_url(image), "https://example.test/a.png");
  image.kind = providers::ImageSourceKind::Raw;
  // Raw data has no URL form, so the result is absent even though the data field is still filled.
  EXPECT_EQ(image_part_url(image), std::nullopt);
}

}  // namespace
}  // namespace qm::llm
