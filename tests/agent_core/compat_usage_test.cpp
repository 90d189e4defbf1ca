#include <gtest/gtest.h>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"

namespace qm::providers {
namespace {

struct UsageRow {
  const char* usage;
  bool decodes;
  std::uint64_t input, output, total, cached;
};

TEST(CompatUsage, ReadsLenientlyButChecksTypes) {
  const std::vector<UsageRow> rows = {
      {R"({"prompt_tokens": 10, "completion_tokens": 5})", true, 10, 5, 15, 0},
      {R"({"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 0})", true, 10, 5, 15, 0},
      {R"({"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 20})", true, 10, 5, 20, 0},
      {R"({"prompt_tokens": 10, "prompt_tokens_details": null})", true, 10, 0, 10, 0},
      {R"({"prompt_tokens": 10, "prompt_tokens_details": {}})", true, 10, 0, 10, 0},
      {R"({"prompt_tokens": 10, "prompt_tokens_details": {"cached_tokens": 7}})", true, 10, 0, 10, 7},
      {R"({"prompt_tokens": 1, "cost": 0.02, "completion_tokens_details": {"reasoning_tokens": 9}, "x": [1]})", true, 1, 0, 1, 0},
      {R"({})", true, 0, 0, 0, 0},
      {R"({"prompt_tokens": -1})", false, 0, 0, 0, 0},
      {R"({"prompt_tokens": null})", false, 0, 0, 0, 0},
      {R"({"prompt_tokens": 1.5})", false, 0, 0, 0, 0},
      {R"({"prompt_tokens": "10"})", false, 0, 0, 0, 0},
      {R"({"prompt_tokens_details": {"cached_tokens": null}})", false, 0, 0, 0, 0},
      {R"({"prompt_tokens_details": 3})", false, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.usage);
    auto usage = read_compat_usage(Json::parse(row.usage));
    ASSERT_EQ(usage.has_value(), row.decodes);
    if (!usage) continue;
    Usage u = compat_token_usage(*usage);
    EXPECT_EQ(u.input_tokens, row.input);
    EXPECT_EQ(u.output_tokens, row.output);
    EXPECT_EQ(u.total_tokens, row.total);
    EXPECT_EQ(u.cached_input_tokens, row.cached);
    EXPECT_EQ(u.reasoning_tokens, 0u);
    EXPECT_EQ(u.cache_creation_input_tokens, 0u);
    EXPECT_EQ(u.tool_use_prompt_tokens, 0u);
  }
}

TEST(CompatUsage, AKeyGivenTwiceInsideUsageDoesNotDecode) {
  EXPECT_FALSE(parse_compat_chunk(R"({"usage":{"prompt_tokens":1,"prompt_tokens":2}})"));
  EXPECT_FALSE(parse_compat_chunk(R"({"usage":{"prompt_tokens_details":{"cached_tokens":1,"cached_tokens":1}}})"));
  // Elsewhere in the chunk the reader stays as lenient as the provider's other fields.
  EXPECT_TRUE(parse_compat_chunk(R"({"id":"a","id":"b","usage":{"prompt_tokens":1}})"));
  EXPECT_TRUE(parse_compat_chunk(R"({"choices":[{"delta":{"usage":1,"usage":2}}]})"));
}

TEST(CompatUsage, WritesFourKeysInTheirOrder) {
  CompatStreamingUsage u{3, 4, 0, std::nullopt};
  EXPECT_EQ(write_compat_usage(u).dump(),
            R"({"prompt_tokens":3,"completion_tokens":4,"total_tokens":0,"prompt_tokens_details":null})");
  u.prompt_tokens_details = CompatPromptTokensDetails{2};
  EXPECT_EQ(write_compat_usage(u).dump(),
            R"({"prompt_tokens":3,"completion_tokens":4,"total_tokens":0,"prompt_tokens_details":{"cached_tokens":2}})");
}

TEST(CompatUsage, StreamFinalCarriesTheLastUsageAndDropsChunksWithBadUsage) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {testing::sse({
      R"({"id":"1","choices":[{"index":0,"delta":{"content":"a"}}],"usage":null})",
      R"({"id":"1","choices":[{"index":0,"delta":{"content":"LOST"}}],"usage":{"prompt_tokens":-4}})",
      R"({"id":"1","choices":[{"index":0,"delta":{"content":"b"}}]})",
      R"({"id":"1","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":0,"cost":1.5}})",
      "[DONE]",
      R"({"id":"after-done","choices":[{"index":0,"delta":{"content":"never"}}]})",
  })};
  server.reply(reply);
  OpenAiCompatModel model(*build_openai_client(server.base_url(), "k", build_http_client()), "m");
  auto stream = model.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  auto got = testing::drain(**stream);
  EXPECT_EQ(got.text, "ab");
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Json);
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].usage.total_tokens, 11u);
  EXPECT_EQ(got.finals[0].raw.dump(),
            R"({"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":0,"prompt_tokens_details":null}})");
  EXPECT_EQ(server.last_request().path, "/chat/completions");
}

TEST(CompatUsage, AStreamWithoutUsageEndsWithNullUsage) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {testing::sse({R"({"choices":[{"index":0,"delta":{"content":"a"},"finish_reason":"length"}]})"})};
  server.reply(reply);
  OpenAiCompatModel model(*build_openai_client(server.base_url() + "/v1", "k", build_http_client()), "m");
  auto stream = model.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  auto got = testing::drain(**stream);
  ASSERT_EQ(got.finals.size(), 1u);
  EXPECT_EQ(got.finals[0].raw.dump(), R"({"usage":null})");
  EXPECT_EQ(got.finals[0].usage, Usage{});
  EXPECT_TRUE(got.finals[0].stopped_at_max_tokens);
}

}  // namespace
}  // namespace qm::providers
