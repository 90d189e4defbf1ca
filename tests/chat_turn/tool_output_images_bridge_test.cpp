// The turn's handling of tool output, through the real program's headless bridge: a shell
// command that prints an image as a data-URL line hands the model an image, and the base64
// text never reaches the model as text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-core/providers/tool_images.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

// A 1x1 PNG.
constexpr std::string_view kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

Reply call(const std::string& id, const std::string& name, const plain& args) {
  return tool_step(tool_call(id, name, args.dump()));
}

TEST(ToolOutputImagesBridge, AnImageLinePrintedByTheShellReachesTheModelAsAnImage) {
  Bridge b;
  FakeProvider provider;
  qm::test::TempFolder work;
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000f7";
  // Yolo runs the shell unconfined and without a card, so the scripted replies drive the turn.
  add_conversation(b, conv,
                   {{"enabled_mcp_server_ids", {"builtin-bash"}},
                    {"permission_mode", "yolo"},
                    {"working_directory", work.path().string()}},
                   "Images");
  test::EventStream events(b.url().port, b.url().token);

  const std::string line = "data:image/png;base64," + std::string(kPng);
  provider.replies({call("call_shot", "bash", {{"command", "printf 'shot:\\n" + line + "\\n'"}}), text_reply("Seen.")});
  b.send_message(turn_args(conv, "take a shot", provider.base_url()));
  ASSERT_TRUE(events.wait_for("chat-complete", {}, std::chrono::seconds(30))) << b.log_output();

  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u) << b.log_output();
  const plain body = plain::parse(requests[1].body);
  std::string tool_text;
  bool image_sent = false;
  for (const auto& m : body["messages"]) {
    if (m["role"] == "tool") tool_text += m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    if (m["role"] == "user" && m["content"].is_array())
      for (const auto& part : m["content"])
        if (part.value("type", "") == "image_url" && part["image_url"].value("url", "") == line) image_sent = true;
  }
  EXPECT_NE(tool_text.find("shot:"), std::string::npos) << tool_text;
  EXPECT_NE(tool_text.find(providers::kImagePlaceholder), std::string::npos) << tool_text;
  EXPECT_EQ(tool_text.find(kPng), std::string::npos) << "the image's base64 text reached the model as text";
  EXPECT_TRUE(image_sent) << requests[1].body;
}

}  // namespace
}  // namespace qm::library_test
