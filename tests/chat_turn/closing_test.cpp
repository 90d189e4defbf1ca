// The closing event of a turn: sent once, its payload text exactly what the recorded JSON
// value writes, however long the saved reply and whatever its text must escape.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/turn/closing.h"
#include "src/state/generations.h"

namespace qm::chat {
namespace {

using nlohmann::json;

struct Sent {
  std::string event;
  std::string payload;
};

std::vector<Sent> close_with(json payload) {
  std::vector<Sent> sent;
  {
    TurnClosing closing(
        [&sent](std::string_view event, std::string text) { sent.push_back({std::string(event), std::move(text)}); },
        "conv-1", nullptr);
    closing.complete(std::move(payload));
    closing.close();
    closing.close();
  }
  return sent;
}

TEST(TurnClosingTest, CompletePayloadTextIsWhatTheJsonWrites) {
  std::string long_escapes;
  while (long_escapes.size() < 300 * 1024) long_escapes += "Zeile \"eins\"\n\ttab \\ back\x01 ünï 中文 ";
  std::string every_control;
  while (every_control.size() < 100 * 1024)
    for (int c = 0; c < 0x20; ++c) every_control += std::string(1, static_cast<char>(c)) + "x\x7f\"\\/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short", "Hello"},
      {"empty", ""},
      {"long prose", std::string(200 * 1024, 'a')},
      {"long text full of escapes", long_escapes},
      {"long text of every control character", every_control},
  };
  for (const auto& [name, content] : cases) {
    for (const json& error : {json(nullptr), json("\x01qm\x02saved reply\x03")}) {
    SCOPED_TRACE(name + ", error " + error.dump());
    const json payload = {{"message", {{"id", "m-1"}, {"content", content}, {"sender_type", "assistant"}}},
                          {"error", error}};
    json expected = payload;
    expected["conversation_id"] = "conv-1";
    const auto sent = close_with(payload);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "chat-complete");
    EXPECT_TRUE(sent[0].payload == expected.dump());
    EXPECT_EQ(json::parse(sent[0].payload)["message"]["content"], content);
    }
  }
}

// The registry entry goes with the error its event carried, with the turn's key masked as in
// the event, so that a page that lost the event can still show it; a turn that completed, even
// with a notice, leaves no failure.
TEST(TurnClosingTest, AFailedTurnLeavesItsShownErrorWithTheRegistry) {
  auto registry = std::make_shared<state::ActiveGenerations>();
  const auto close_one = [&](const std::string& id, bool failed) {
    auto entry = state::GenerationEntry::register_turn(registry, id);
    ASSERT_TRUE(entry);
    std::string sent;
    TurnClosing closing([&sent](std::string_view, std::string text) { sent = std::move(text); }, id,
                        std::make_shared<state::GenerationEntry>(std::move(*entry)));
    closing.add_secret("sk-turn-key");
    if (failed) closing.fail("ProviderError: Provider answered 401: bad key sk-turn-key");
    else closing.complete({{"message", nullptr}, {"error", "JsonError: a notice"}});
    closing.close();
    EXPECT_FALSE(registry->contains(id));
    if (failed) {
      EXPECT_EQ(json::parse(sent)["error"], registry->failures().at(id));
    }
  };
  close_one("conv-failed", true);
  close_one("conv-done", false);
  const auto failures = registry->failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.begin()->first, "conv-failed");
  EXPECT_EQ(failures.begin()->second.find("sk-turn-key"), std::string::npos) << failures.begin()->second;
  EXPECT_TRUE(failures.begin()->second.starts_with("ProviderError: Provider answered 401: bad key ")) << failures.begin()->second;
}

}  // namespace
}  // namespace qm::chat
