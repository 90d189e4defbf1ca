#include "src/chat/turn/tool_results.h"

#include <memory>
#include <utility>
#include <variant>

#include "agent-core/providers/tool_images.h"

namespace qm::chat {
namespace {

class ToolOutputImages final : public agent::Hook {
 public:
  void after_tool_call(const providers::ToolCall& call, const agent::ToolContext& ctx,
                       agent::ToolOutput& output) override {
    (void)call, (void)ctx;
    if (output.size() != 1) return;
    const auto* text = std::get_if<providers::Text>(&output.front());
    if (!text) return;
    if (auto split = providers::split_tool_output_images(text->text)) output = std::move(*split);
  }
};

}  // namespace

agent::HookHandle make_tool_output_images_hook() { return std::make_shared<ToolOutputImages>(); }

}  // namespace qm::chat
