#include "agent-core/judgment/review/run_anyway.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "agent-core/judgment/review/review_streaks.h"

namespace qm::review {
namespace {

struct Candidates {
  std::mutex mu;
  std::deque<RunAnywayCandidate> list;
};
struct Arms {
  std::mutex mu;
  std::vector<RunAnywayArm> list;
};

Candidates& candidates() {
  static Candidates c;
  return c;
}
Arms& arms() {
  static Arms a;
  return a;
}

// Both strings with the same text, or neither a string.
bool member_agrees(const nlohmann::json& a, const nlohmann::json& b, const char* key) {
  auto text = [key](const nlohmann::json& j) -> const std::string* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* x = text(a);
  const std::string* y = text(b);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

bool arm_matches(const RunAnywayArm& arm, const std::string& conversation_id, const std::string& tool_name,
                 const nlohmann::json& arguments) {
  if (arm.conversation_id != conversation_id || arm.tool_name != tool_name) return false;
  if (tool_name == "bash")
    return member_agrees(arm.arguments, arguments, "command") && member_agrees(arm.arguments, arguments, "workdir");
  return arm.arguments == arguments;
}

}  // namespace

void push_run_anyway_candidate(std::string decision_id, RunAnywayArm arm) {
  auto& c = candidates();
  std::lock_guard lock(c.mu);
  if (c.list.size() >= kMaxRunAnywayCandidates) c.list.pop_front();
  c.list.push_back(RunAnywayCandidate{std::move(decision_id), std::move(arm)});
}

std::optional<RunAnywayCandidate> arm_run_anyway(const std::string& conversation_id, const std::string& decision_id) {
  std::optional<RunAnywayCandidate> found;
  {
    auto& c = candidates();
    std::lock_guard lock(c.mu);
    auto it = std::find_if(c.list.begin(), c.list.end(), [&](const RunAnywayCandidate& x) {
      return x.decision_id == decision_id && x.arm.conversation_id == conversation_id;
    });
    if (it == c.list.end()) return std::nullopt;
    found = std::move(*it);
    c.list.erase(it);
  }
  auto& a = arms();
  std::lock_guard lock(a.mu);
  a.list.push_back(found->arm);
  return found;
}

std::optional<RunAnywayArm> take_run_anyway_arm(const std::string& conversation_id, const std::string& tool_name,
                                                const nlohmann::json& arguments) {
  auto& a = arms();
  std::lock_guard lock(a.mu);
  auto it = std::find_if(a.list.begin(), a.list.end(),
                         [&](const RunAnywayArm& arm) { return arm_matches(arm, conversation_id, tool_name, arguments); });
  if (it == a.list.end()) return std::nullopt;
  RunAnywayArm arm = std::move(*it);
  a.list.erase(it);
  return arm;
}

void clear_run_anyway_arms(const std::string& conversation_id) {
  auto& a = arms();
  std::lock_guard lock(a.mu);
  std::erase_if(a.list, [&](const RunAnywayArm& arm) { return arm.conversation_id == conversation_id; });
}

void clear_run_anyway_arms(const std::string& conversation_id, std::uint64_t owner) {
  auto& a = arms();
  std::lock_guard lock(a.mu);
  std::erase_if(a.list, [&](const RunAnywayArm& arm) { return arm.conversation_id == conversation_id && arm.owner == owner; });
}

void forget_conversation_review_state(const std::string& conversation_id) {
  clear_run_anyway_arms(conversation_id);
  {
    auto& c = candidates();
    std::lock_guard lock(c.mu);
    std::erase_if(c.list, [&](const RunAnywayCandidate& x) { return x.arm.conversation_id == conversation_id; });
  }
  forget_review_streak(conversation_id);
}

}  // namespace qm::review
