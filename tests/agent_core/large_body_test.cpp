// Bodies of hundreds of MiB, made by the fake provider as it sends them: a streamed answer is read
// piece by piece as it arrives, and a frame or whole answer too large to hold is refused
// long before the body ends.

#include <gtest/gtest.h>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/ollama.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/wire.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"

namespace qm::providers {
namespace {

constexpr std::size_t kHuge = 200u * 1024 * 1024;
// The streamed bodies that are read to their end. ThreadSanitizer checks how the reader and
// the sender hand over each piece, which the first pieces show as well as the last; at its
// speed 200 MiB take minutes, so there they are 72 MiB, still beyond the largest answer the
// reader would hold whole.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kStreamed = 72u * 1024 * 1024;
#else
constexpr std::size_t kStreamed = kHuge;
#endif
static_assert(kStreamed > kMaxResponseBytes);

// Writes `frame` over and over until `total` bytes are out, then `tail` once.
testing::Reply generated(std::string frame, std::size_t total, std::string tail, std::string type) {
  testing::Reply r;
  r.content_type = std::move(type);
  auto sent = std::make_shared<std::size_t>(0);
  auto tail_sent = std::make_shared<bool>(false);
  r.generator = [frame = std::move(frame), tail = std::move(tail), total, sent, tail_sent](const auto& write) {
    if (*sent >= total) {
      if (!*tail_sent) {
        *tail_sent = true;
        write(tail.data(), tail.size());
      }
      return false;
    }
    *sent += frame.size();
    return write(frame.data(), frame.size());
  };
  return r;
}

std::string chat_frame(std::size_t text_bytes) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(text_bytes, 'x') + "\"}}]}\n\n";
}

TEST(LargeBodies, AHugeEventStreamIsReadAsItArrives) {
  testing::FakeProvider server;
  const std::string frame = chat_frame(32 * 1024 - 64);
  const std::size_t frames = kStreamed / frame.size() + 1;
  server.reply(generated(frame, kStreamed, "data: [DONE]\n\n", "text/event-stream"));
  OpenAiCompatModel model(*build_openai_client(server.base_url(), "k", build_http_client()), "m");
  auto stream = model.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  std::size_t text_bytes = 0;
  std::size_t generated_at_first_delta = 0;
  std::size_t deltas = 0;
  bool final_seen = false;
  while (auto item = (*stream)->next()) {
    ASSERT_TRUE(item->has_value()) << item->error().display();
    if (auto* t = std::get_if<TextDelta>(&**item)) {
      if (deltas++ == 0) generated_at_first_delta = server.generated_bytes();
      text_bytes += t->text.size();
    }
    if (std::holds_alternative<FinalItem>(**item)) final_seen = true;
  }
  EXPECT_TRUE(final_seen);
  EXPECT_EQ(deltas, frames);
  EXPECT_EQ(text_bytes, frames * (32 * 1024 - 64));
  // The first piece of text was in hand while most of the body was still unsent.
  EXPECT_LT(generated_at_first_delta, kStreamed / 4);
}

TEST(LargeBodies, AHugeJsonLinesStreamIsReadAsItArrives) {
  testing::FakeProvider server;
  const std::string line =
      "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"" + std::string(16 * 1024, 'y') + "\"},\"done\":false}\n";
  server.reply(generated(line, kStreamed, "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n",
                         "application/x-ndjson"));
  OllamaModel model(OllamaClient{server.base_url(), build_http_client()}, "m");
  auto stream = model.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  std::size_t deltas = 0;
  std::size_t generated_at_first_delta = 0;
  std::optional<std::string> stop;
  while (auto item = (*stream)->next()) {
    ASSERT_TRUE(item->has_value()) << item->error().display();
    if (std::holds_alternative<TextDelta>(**item) && deltas++ == 0) generated_at_first_delta = server.generated_bytes();
    if (auto* f = std::get_if<FinalItem>(&**item)) stop = f->stop_reason;
  }
  EXPECT_EQ(deltas, kStreamed / line.size() + 1);
  EXPECT_EQ(stop, "stop");
  EXPECT_LT(generated_at_first_delta, kStreamed / 4);
}

TEST(LargeBodies, AFrameThatNeverEndsIsRefused) {
  testing::FakeProvider server;
  std::string block(1024 * 1024, 'z');
  testing::Reply r = generated(block, kHuge, "\n\n", "text/event-stream");
  r.pieces = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\ndata: "};
  server.reply(r);
  OpenAiCompatModel model(*build_openai_client(server.base_url(), "k", build_http_client()), "m");
  auto stream = model.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  auto got = testing::drain(**stream);
  EXPECT_EQ(got.text, "ok");
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Response);
  EXPECT_NE(got.errors[0].message.find("larger than"), std::string::npos);
  EXPECT_LT(server.generated_bytes(), kHuge / 2);
}

TEST(LargeBodies, AWholeAnswerBeyondTheLimitIsRefused) {
  testing::FakeProvider server;
  std::string block(1024 * 1024, ' ');
  testing::Reply r = generated(block, kHuge, "{}", "application/json");
  server.reply(r);
  OpenAiCompatModel model(*build_openai_client(server.base_url(), "k", build_http_client()), "m");
  auto result = model.completion(CompletionRequest{}, {}).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CompletionError::Kind::Response);
  EXPECT_LT(server.generated_bytes(), kHuge / 2);
}

TEST(LargeBodies, AHugeErrorBodyKeepsItsFirstMebibyte) {
  testing::FakeProvider server;
  std::string block(64 * 1024, 'e');
  testing::Reply r = generated(block, kHuge, "", "text/plain");
  r.status = 500;
  server.reply(r);
  OllamaModel model(OllamaClient{server.base_url(), build_http_client()}, "m");
  auto result = model.stream(CompletionRequest{}, {}).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 500);
  EXPECT_EQ(result.error().body.size(), 1024u * 1024);
}

}  // namespace
}  // namespace qm::providers
