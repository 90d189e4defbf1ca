// The closing event of a turn: sent once, its payload text exactly what the recorded JSON
// value writes, however long the saved reply and whatever its text must escape.

#include <gtest/gtest.h>

#include <array>
#include <functional>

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

// A saved reply that ended on an error leaves that error, masked as in its event, with the
// registry's store under the reply's id; a reply without one, a stop that saved nothing and a
// failure leave no notice.
TEST(TurnClosingTest, ASavedReplysErrorIsKeptForLaterPages) {
  struct Store final : state::FailureStore {
    std::vector<std::array<std::string, 3>> notices;
    std::vector<std::pair<std::string, std::string>> load() override { return {}; }
    void keep(std::string_view, std::string_view) override {}
    void forget(std::string_view) override {}
    void keep_notice(std::string_view conv, std::string_view message, std::string_view notice) override {
      notices.push_back({std::string(conv), std::string(message), std::string(notice)});
    }
  };
  auto store = std::make_shared<Store>();
  auto registry = std::make_shared<state::ActiveGenerations>();
  registry->keep_failures_in(store);
  const auto close_one = [&](const std::string& id, const std::function<void(TurnClosing&)>& end) {
    auto entry = state::GenerationEntry::register_turn(registry, id);
    ASSERT_TRUE(entry);
    TurnClosing closing([](std::string_view, std::string) {}, id, std::make_shared<state::GenerationEntry>(std::move(*entry)));
    closing.add_secret("sk-turn-key");
    end(closing);
    closing.close();
  };
  close_one("conv-partial", [](TurnClosing& c) {
    c.complete({{"message", {{"id", "reply-1"}, {"content", "part"}}}, {"error", "ProviderError: cut off sk-turn-key"}});
  });
  close_one("conv-whole", [](TurnClosing& c) { c.complete({{"message", {{"id", "reply-2"}}}, {"error", nullptr}}); });
  close_one("conv-stopped", [](TurnClosing& c) { c.complete({{"message", nullptr}, {"cancelled", true}}); });
  close_one("conv-failed", [](TurnClosing& c) { c.fail("down"); });
  ASSERT_EQ(store->notices.size(), 1u);
  EXPECT_EQ(store->notices[0][0], "conv-partial");
  EXPECT_EQ(store->notices[0][1], "reply-1");
  EXPECT_TRUE(store->notices[0][2].starts_with("ProviderError: cut off ")) << store->notices[0][2];
  EXPECT_EQ(store->notices[0][2].find("sk-turn-key"), std::string::npos);
}

}  // namespace
}  // namespace qm::chat
