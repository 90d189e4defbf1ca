// The closing event of a turn: sent once, its payload text exactly what the recorded JSON
// value writes, however long the saved reply and whatever its text must escape.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/turn/closing.h"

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
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short", "Hello"},
      {"empty", ""},
      {"long prose", std::string(200 * 1024, 'a')},
      {"long text full of escapes", long_escapes},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const json payload = {{"message", {{"id", "m-1"}, {"content", content}, {"sender_type", "assistant"}}},
                          {"error", nullptr}};
    json expected = payload;
    expected["conversation_id"] = "conv-1";
    const auto sent = close_with(payload);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "chat-complete");
    EXPECT_TRUE(sent[0].payload == expected.dump());
    EXPECT_EQ(json::parse(sent[0].payload)["message"]["content"], content);
  }
}

}  // namespace
}  // namespace qm::chat
