/*
 * Chained setters fill the agent held by the builder; run then drains one stream into an AgentRun.
 * Answer text is appended as it comes, while reasoning is joined only after the loop, since a
 * whole block can replace earlier deltas. Tool calls, tool results and images reach only on_item.
 */
#include "agent-core/agent/agent.h"

#include "agent-core/agent/reasoning_blocks.h"

#include <map>
#include <variant>

namespace qm::agent {

AgentBuilder::AgentBuilder(providers::ModelHandle model) { agent_.model_ = std::move(model); }

AgentBuilder& AgentBuilder::system_prompt(std::string text) {
  agent_.settings_.system_prompt = std::move(text);
  return *this;
}
AgentBuilder& AgentBuilder::sampling(providers::SamplingSettings settings) {
  agent_.settings_.sampling = std::move(settings);
  return *this;
}
AgentBuilder& AgentBuilder::hook(HookHandle hook) {
  // Null handles are dropped here because the loop dereferences every hook unchecked.
  if (hook) agent_.hooks_.push_back(std::move(hook));
  return *this;
}
AgentBuilder& AgentBuilder::tool(ToolHandle tool) {
  if (tool) agent_.tools_.push_back(std::move(tool));
  return *this;
}

AgentRun Agent::run(providers::Message prompt, std::vector<providers::Message> history, rt::CancellationToken cancel,
                    const std::function<bool(const std::expected<AgentItem, AgentStreamError>&)>& on_item,
                    std::size_t max_steps) const {
  AgentRun out;
  ReasoningBlocks blocks;
  AgentStream s = stream(std::move(prompt), std::move(history), cancel, max_steps);
  while (auto item = s.next()) {
    if (!*item) {
      // An error does not end the loop; later items may follow.
      out.errors.push_back(item->error());
    } else if (auto* t = std::get_if<AgentText>(&**item)) {
      out.answer += t->text;
    } else if (auto* d = std::get_if<AgentReasoningDelta>(&**item)) {
      blocks.add_delta(d->id, d->text);
    } else if (auto* r = std::get_if<AgentReasoning>(&**item)) {
      blocks.add_whole(r->reasoning);
    } else if (auto* f = std::get_if<AgentFinal>(&**item)) {
      out.final = *f;
    }
    // Called after collecting, so the item it refuses is already in the result.
    if (on_item && !on_item(*item)) {
      out.stopped = true;
      // The refused item may be the final one itself.
      out.final.reset();
      break;
    }
  }
  out.cancelled = s.cancelled();
  out.reasoning = blocks.joined_text();
  return out;
}

}  // namespace qm::agent
