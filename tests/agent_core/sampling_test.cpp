// The sampling settings of a request reach each provider under its own names; those it
// cannot take are left out and named in a warning.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"
#include "tests/support/log_capture.h"

namespace qm::providers::testing {
namespace {

using nlohmann::json;

// Where each setting lands in the body; empty where the provider has no such field.
struct Placement {
  // Each string is a JSON pointer into the request body, so a nested field is written as a path:
  // /generationConfig/topP means topP inside the generationConfig object.
  std::string top_p, frequency_penalty, presence_penalty;
};

// The keys must equal the names of the dialect cases, because the first test looks its case up
// here and stops when there is no entry. A new dialect case therefore needs a row of its own.
const std::map<std::string, Placement> kPlacements = {
    {"openai_compat_chat_completions", {"/top_p", "/frequency_penalty", "/presence_penalty"}},
    {"groq_chat_completions", {"/top_p", "/frequency_penalty", "/presence_penalty"}},
    {"openai_responses", {"/top_p", "", ""}},
    {"anthropic_messages", {"/top_p", "", ""}},
    {"gemini", {"/generationConfig/topP", "/generationConfig/frequencyPenalty", "/generationConfig/presencePenalty"}},
    {"ollama_chat", {"/options/top_p", "/options/frequency_penalty", "/options/presence_penalty"}},
    {"cohere_v2", {"/p", "/frequency_penalty", "/presence_penalty"}},
};

class Sampling : public ::testing::TestWithParam<DialectCase> {};

TEST_P(Sampling, EachSettingLandsUnderTheProvidersNameOrIsNamedInAWarning) {
  const DialectCase& c = GetParam();
  auto placement = kPlacements.find(c.name);
  ASSERT_NE(placement, kPlacements.end()) << "no placement listed for " << c.name;

  // Capturing starts before the request goes out, so that a warning written on the way is part of
  // the text searched below.
  qm::test::LogCapture log;
  FakeProvider server;
  Reply reply;
  reply.content_type = c.content_type;
  reply.pieces = c.frames;
  server.reply(reply);
  CompletionRequest request = common_request();
  // The three values differ, so a setting written into another's field fails the test. Each is
  // exact in binary, so the comparison after the trip through JSON needs no tolerance.
  request.sampling.top_p = 0.75;
  request.sampling.frequency_penalty = 0.25;
  request.sampling.presence_penalty = -0.5;
  auto stream = c.make(server.base_url())->stream(request, {}).get();
  ASSERT_TRUE(stream) << stream.error().display();
  drain(**stream);

  json body = json::parse(server.last_request().body);
  const std::vector<std::tuple<std::string, std::string, double>> settings = {
      {"top_p", placement->second.top_p, 0.75},
      {"frequency_penalty", placement->second.frequency_penalty, 0.25},
      {"presence_penalty", placement->second.presence_penalty, -0.5}};
  for (const auto& [setting, pointer, value] : settings) {
    // With no field to land in, the setting must be absent under its common name at the top level
    // of the body, and the log must name it.
    if (pointer.empty()) {
      EXPECT_FALSE(body.contains(setting)) << setting;
      EXPECT_NE(log.text().find(setting + " is not supported by"), std::string::npos) << setting << "\n" << log.text();
    } else {
      // This check has to come before the indexing, since operator[] on a non-const json would add
      // a missing member as null.
      ASSERT_TRUE(body.contains(json::json_pointer(pointer))) << pointer << " in " << body.dump();
      EXPECT_EQ(body[json::json_pointer(pointer)], value) << pointer;
      EXPECT_EQ(log.text().find(setting + " is not supported"), std::string::npos) << setting;
    }
  }
}

TEST_P(Sampling, ABodyWithoutSettingsCarriesNone) {
  const DialectCase& c = GetParam();
  FakeProvider server;
  Reply reply;
  reply.content_type = c.content_type;
  reply.pieces = c.frames;
  server.reply(reply);
  auto stream = c.make(server.base_url())->stream(common_request(), {}).get();
  ASSERT_TRUE(stream);
  drain(**stream);
  std::string body = server.last_request().body;
  // Searching the raw text finds a field at any depth. The one-letter name keeps its quotes, as a
  // bare p would match ordinary words, and the two spellings of penalty cover both
  // frequency_penalty and frequencyPenalty.
  for (const char* name : {"top_p", "topP", "\"p\"", "penalty", "Penalty"})
    EXPECT_EQ(body.find(name), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Providers, Sampling, ::testing::ValuesIn(dialect_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::providers::testing
