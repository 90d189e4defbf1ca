// Every dialect against a fake provider speaking its documented wire format: the exact
// request, a full stream, an error status, a cut-off stream, a stalled stream cancelled
// through the token, and frames that cannot be decoded.

#include <gtest/gtest.h>

#include <thread>

#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"
#include "tests/support/deep_json.h"

namespace qm::providers::testing {
namespace {

using nlohmann::json;

// Runs one set of checks over each dialect case against a local fake provider. A test first queues
// a reply on the server, since the request goes out when the pending operation's get() is called.
// It then opens a stream, drains it into a Captured and compares that with what the case says the
// caller must see. Most failure tests are built by cutting or adding frames around the one
// text_frame() finds, so they rely on the order reasoning, text, calls, end.
class Dialect : public ::testing::TestWithParam<DialectCase> {
 protected:
  // GoogleTest builds a new fixture for each test, so the request log starts empty and no reply
  // carries over from another dialect.
  FakeProvider server;

  // Returns null after recording a failure, because ASSERT macros cannot be used in a function
  // that returns a value; callers must check the pointer before draining. The model handle is
  // local and released on return, so the stream has to work without it.
  std::unique_ptr<CompletionStream> open_stream(CancelToken token = {}) {
    ModelHandle model = GetParam().make(server.base_url());
    auto result = model->stream(common_request(), token).get();
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
    return result ? std::move(*result) : nullptr;
  }

  // Each frame becomes one piece of the reply, in the case's own content type; tests that need
  // other boundaries pass other pieces.
  Reply stream_reply(std::vector<std::string> frames) {
    Reply r;
    r.content_type = GetParam().content_type;
    r.pieces = std::move(frames);
    return r;
  }

  // Index of the frame that carries the first answer text.
  std::size_t text_frame() const {
    // Matches the first half of "Checking now.", which the cases split over two frames. Tests that
    // stop after this frame therefore expect exactly "Checking".
    const auto& f = GetParam().frames;
    for (std::size_t i = 0; i < f.size(); ++i)
      if (f[i].find("Checking") != std::string::npos) return i;
    // With no match the result is one past the last index, which callers must not use to index
    // frames.
    return f.size();
  }
};

TEST_P(Dialect, SendsTheExactRequestAndReadsTheWholeStream) {
  const DialectCase& c = GetParam();
  server.reply(stream_reply(c.frames));
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);

  RecordedRequest req = server.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, c.path);
  for (const auto& [name, value] : c.headers) {
    // The placeholder makes a missing header show up as "<absent>" in the failure message instead
    // of as an empty value.
    EXPECT_EQ(req.header(name).value_or("<absent>"), value) << name;
    // Looking up the value alone would not reveal a header sent twice.
    EXPECT_EQ(req.header_count(name), 1u) << name;
  }
  for (const auto& name : c.absent_headers) EXPECT_FALSE(req.header(name)) << name;
  // Compares with the case's expected body as parsed JSON, where member order does not count.
  EXPECT_EQ(json::parse(req.body), c.body);
  // Byte for byte what dump() writes of the dialect's body: same member order, same escapes.
  auto body = c.dialect()->request_body(common_request(), true);
  ASSERT_TRUE(body);
  EXPECT_EQ(req.body, body->dump());

  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(got.errors.empty()) << got.errors.front().display();
  EXPECT_EQ(got.text, c.text);
  // Two pieces prove that text is passed on as it arrives rather than joined and delivered once.
  EXPECT_EQ(got.text_pieces, 2u);
  EXPECT_EQ(got.reasoning_deltas, c.reasoning);
  ASSERT_EQ(got.calls.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    EXPECT_EQ(got.calls[i].id, std::get<0>(c.calls[i]));
    EXPECT_EQ(got.calls[i].name, std::get<1>(c.calls[i]));
    // Dumping and parsing again gives plain JSON values, so arguments are compared by content and
    // not by member order or spacing.
    EXPECT_EQ(json::parse(got.calls[i].arguments.dump()), std::get<2>(c.calls[i]));
  }
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.order.back(), "final");
  EXPECT_EQ(got.finals[0].usage, c.usage);
  EXPECT_EQ(got.finals[0].stop_reason.value_or(""), c.stop_reason);
  EXPECT_FALSE(got.finals[0].stopped_at_max_tokens);
  // Reasoning came before the answer, the answer before the calls.
  EXPECT_EQ(got.order.front(), "reasoning");
}

TEST_P(Dialect, StreamsFrameBoundariesSplitAnywhere) {
  const DialectCase& c = GetParam();
  std::string whole;
  for (const auto& f : c.frames) whole += f;
  std::vector<std::string> pieces;
  // Seven-byte slices ignore frame boundaries, so a frame may span several pieces and a piece may
  // hold the end of one frame and the start of the next. A 20-byte wire gives pieces of 7, 7 and
  // 6, as substr shortens the last.
  for (std::size_t i = 0; i < whole.size(); i += 7) pieces.push_back(whole.substr(i, 7));
  Reply r = stream_reply(pieces);
  server.reply(r);
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.text, c.text);
  EXPECT_EQ(got.calls.size(), c.calls.size());
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].usage, c.usage);
}

// The body stays on the error as it came; the text names the status and the provider's own
// message, whatever shape the dialect gives its error JSON.
TEST_P(Dialect, AnErrorStatusComesBackWithStatusAndBodyAsSent) {
  const DialectCase& c = GetParam();
  Reply r;
  r.status = c.error_status;
  r.content_type = "application/json";
  r.headers = {{"x-request-id", "req_123"}};
  r.pieces = {c.error_body};
  // Set once for both passes of the loop below: the same reply answers the streamed and the whole
  // request.
  server.reply(r);
  ModelHandle model = c.make(server.base_url());
  for (bool streamed : {true, false}) {
    CompletionError error;
    if (streamed) {
      // An error status fails the opening itself, so the caller gets no stream to read.
      auto result = model->stream(common_request(), {}).get();
      ASSERT_FALSE(result.has_value());
      error = result.error();
    } else {
      auto result = model->completion(common_request(), {}).get();
      ASSERT_FALSE(result.has_value());
      error = result.error();
    }
    EXPECT_EQ(error.kind, CompletionError::Kind::Provider);
    EXPECT_EQ(error.status, c.error_status);
    EXPECT_EQ(error.body, c.error_body);
    EXPECT_EQ(error.display(),
              "ProviderError: Provider answered " + std::to_string(c.error_status) + ": " + c.error_message);
  }
}

TEST_P(Dialect, AStreamCutOffMidwayKeepsWhatArrivedAndEndsOnAnError) {
  const DialectCase& c = GetParam();
  // The end iterator is exclusive, hence the + 1: if the text is in frame 3, frames 0 to 3 are
  // kept whole and half of frame 4 follows. A case needs at least one frame after its first text.
  std::vector<std::string> frames(c.frames.begin(), c.frames.begin() + text_frame() + 1);
  const std::string& next = c.frames[text_frame() + 1];
  frames.push_back(next.substr(0, next.size() / 2));
  Reply r = stream_reply(frames);
  r.cut_after_pieces = true;
  server.reply(r);
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);
  EXPECT_EQ(got.text, "Checking");
  EXPECT_EQ(got.reasoning_deltas, c.reasoning);
  EXPECT_TRUE(got.finals.empty());
  ASSERT_FALSE(got.errors.empty());
  EXPECT_EQ(got.order.back(), "error");
  // A broken connection is a transport error, Http, unlike a body that ends cleanly too early,
  // which is Incomplete. Only the last error is pinned down here, not how many there are.
  EXPECT_EQ(got.errors.back().kind, CompletionError::Kind::Http) << got.errors.back().display();
}

// A body that ends cleanly, connection closed, before the dialect's own end (a finish reason
// or "[DONE]", message_stop, a finishReason, "done": true, response.completed, message-end)
// is an answer cut off, not a short one: what arrived is kept, no final item follows, and the
// stream ends on an Incomplete error. Dropping only the last frame shows which dialects end
// on it: Chat Completions also ends on its finish reason, so "[DONE]" alone may be missing.
TEST_P(Dialect, AStreamThatEndsBeforeItsEndMarkerIsCutNotComplete) {
  const DialectCase& c = GetParam();
  // No cut flag is set, so the body ends normally right after the first text.
  server.reply(stream_reply(std::vector<std::string>(c.frames.begin(), c.frames.begin() + text_frame() + 1)));
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);
  EXPECT_EQ(got.text, "Checking");
  EXPECT_TRUE(got.finals.empty());
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.order.back(), "error");
  EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Incomplete) << got.errors[0].display();
  EXPECT_NE(got.errors[0].display().find("the reply is cut off"), std::string::npos);
  EXPECT_TRUE(got.calls.size() < c.calls.size()) << "no call is assembled from a cut stream";

  server.reply(stream_reply(std::vector<std::string>(c.frames.begin(), c.frames.end() - 1)));
  stream = open_stream();
  ASSERT_TRUE(stream);
  got = drain(*stream);
  // The expectation is chosen by the case's name, so renaming a Chat Completions case changes what
  // this test demands.
  const bool ends_on_finish_reason = c.name.find("chat_completions") != std::string::npos;
  if (ends_on_finish_reason) {
    EXPECT_TRUE(got.errors.empty()) << got.errors[0].display();
    EXPECT_EQ(got.finals.size(), 1u);
  } else {
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Incomplete);
    EXPECT_TRUE(got.finals.empty());
  }
}

TEST_P(Dialect, AStalledStreamEndsWhenTheTokenIsCancelled) {
  const DialectCase& c = GetParam();
  std::vector<std::string> frames(c.frames.begin(), c.frames.begin() + text_frame() + 1);
  Reply r = stream_reply(frames);
  r.stall_after_pieces = true;
  server.reply(r);
  CancelToken token;
  auto stream = open_stream(token);
  ASSERT_TRUE(stream);
  std::string text;
  // Reads up to the last text the server sends before it stalls; one more next() in this loop
  // would block. An error or an early end fails the assertion instead of looping on.
  while (text != "Checking") {
    auto item = stream->next();
    // The outer optional is empty at the end of the stream; the inner value holds either an item
    // or an error.
    ASSERT_TRUE(item && item->has_value());
    if (auto* t = std::get_if<TextDelta>(&**item)) text += t->text;
  }
  // Makes sure the server has sent everything and gone quiet, so the next read has nothing to
  // return but the cancellation.
  ASSERT_TRUE(server.wait_for_stall(std::chrono::seconds(10)));
  std::thread canceller([token] {
    // The delay gives the main thread time to block in next(), so the cancel has to wake a waiting
    // read. The token is captured by copy, and cancelling the copy must reach the stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  auto item = stream->next();
  // Joined before any assertion, because a failed ASSERT returns early and destroying a joinable
  // std::thread terminates the process.
  canceller.join();
  ASSERT_TRUE(item.has_value());
  ASSERT_FALSE(item->has_value());
  EXPECT_EQ(item->error().kind, CompletionError::Kind::Cancelled);
  // The cancellation is reported once, and after it the stream is over.
  EXPECT_FALSE(stream->next().has_value());
}

TEST_P(Dialect, AnUndecodableFrameIsReportedAndTheStreamGoesOn) {
  const DialectCase& c = GetParam();
  std::vector<std::string> frames = c.frames;
  // Placed just before the first text, so the text, calls and final item that follow show that
  // decoding recovered.
  frames.insert(frames.begin() + text_frame(), c.malformed_frame);
  server.reply(stream_reply(frames));
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Json) << got.errors[0].display();
  EXPECT_EQ(got.text, c.text);
  EXPECT_EQ(got.calls.size(), c.calls.size());
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].usage, c.usage);
}

TEST_P(Dialect, DroppingTheOperationUnreadSendsNothing) {
  server.reply(stream_reply(GetParam().frames));
  ModelHandle model = GetParam().make(server.base_url());
  {
    // Neither operation has get() called, and both are destroyed at the end of this scope;
    // creating or dropping them must not reach the server.
    auto pending_stream = model->stream(common_request(), {});
    auto pending_completion = model->completion(common_request(), {});
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(Dialect, APendingStreamOutlivesTheModelThatMadeIt) {
  const DialectCase& c = GetParam();
  server.reply(stream_reply(c.frames));
  ModelHandle model = c.make(server.base_url());
  auto pending = model->stream(common_request(), {});
  model.reset();  // the last owner of the model is gone before anything is sent
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error().display();
  Captured got = drain(**result);
  EXPECT_EQ(server.last_request().path, c.path);
  EXPECT_EQ(json::parse(server.last_request().body), c.body);
  EXPECT_TRUE(got.errors.empty()) << got.errors.front().display();
  EXPECT_EQ(got.text, c.text);
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].stop_reason.value_or(""), c.stop_reason);
}

// `frame` (a stream frame or a whole answer) with one more member, "usage", nesting arrays
// 200,000 deep; named "usage" so that the readers that track usage keys meet it too.
std::string nested_too_deeply(const std::string& frame) {
  // The last brace closes the outermost object, so the new member lands at top level and any
  // framing after it is kept: {"a":1} becomes {"a":1,"usage":[[...]]}. The object must already
  // have a member, or the leading comma would make the JSON invalid for another reason.
  const std::size_t close = frame.rfind('}');
  return frame.substr(0, close) + ",\"usage\":" + test::nested_arrays(test::kHostileDepth) + frame.substr(close);
}

TEST_P(Dialect, AFrameNestedTooDeeplyIsRefusedAndTheStreamGoesOn) {
  const DialectCase& c = GetParam();
  std::vector<std::string> frames = c.frames;
  ASSERT_LT(text_frame(), frames.size());
  // The spoiled copy goes in front of the intact frame. Had any of its text been taken before the
  // refusal, the result would start with "Checking" twice.
  frames.insert(frames.begin() + text_frame(), nested_too_deeply(frames[text_frame()]));
  server.reply(stream_reply(frames));
  auto stream = open_stream();
  ASSERT_TRUE(stream);
  Captured got = drain(*stream);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Json);
  // Only the prefix is compared, since the column depends on the dialect's frame.
  EXPECT_TRUE(got.errors[0].message.starts_with("recursion limit exceeded at line 1 column ")) << got.errors[0].display();
  EXPECT_EQ(got.text, c.text);
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].usage, c.usage);
}

TEST_P(Dialect, AWholeAnswerNestedTooDeeplyFailsTheCompletion) {
  const DialectCase& c = GetParam();
  Reply reply;
  reply.content_type = "application/json";
  reply.pieces = {nested_too_deeply(c.answer)};
  server.reply(reply);
  // A whole answer is a single document with nothing to resume from, so the same nesting that
  // costs a stream one frame fails the entire call here.
  auto result = c.make(server.base_url())->completion(common_request(), {}).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CompletionError::Kind::Json);
  EXPECT_TRUE(result.error().message.starts_with("recursion limit exceeded at line 1 column ")) << result.error().display();
}

// Runs every test above once per case. The case name becomes the test's suffix, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Providers, Dialect, ::testing::ValuesIn(dialect_cases()),
                         [](const ::testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::providers::testing

namespace qm::providers::testing {
namespace {

// One model handle serves six threads at once, each opening and draining three streams of its own,
// so state leaking between streams would spoil a result.
TEST(SharedModel, ServesConcurrentStreamsFromManyThreads) {
  FakeProvider server;
  DialectCase c = dialect_cases().front();
  Reply r;
  r.pieces = c.frames;
  server.reply(r);
  ModelHandle model = c.make(server.base_url());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto stream = model->stream(common_request(), {}).get();
        if (!stream) continue;
        Captured got = drain(**stream);
        // Threads only count complete results, and the checks run after the joins. The two calls
        // are those of the first case.
        if (got.errors.empty() && got.text == c.text && got.calls.size() == 2 && got.finals.size() == 1) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 6 threads times 3 streams; the request count below shows that each stream made exactly one
  // request.
  EXPECT_EQ(good.load(), 18);
  EXPECT_EQ(server.requests().size(), 18u);
}

}  // namespace
}  // namespace qm::providers::testing
