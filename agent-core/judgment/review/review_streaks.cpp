#include "agent-core/judgment/review/review_streaks.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace qm::review {
namespace {

struct ReviewStreak {
  std::uint32_t consecutive = 0;
  std::uint32_t total = 0;
  bool suggested = false;
};

struct ReviewStreaks {
  std::mutex mu;
  std::map<std::string, ReviewStreak, std::less<>> by_conversation;
};

ReviewStreaks& streaks() {
  static ReviewStreaks s;
  return s;
}

}  // namespace

bool record_review_outcome(const std::string& conversation_id, JudgeOutcome::Kind outcome) {
  auto& s = streaks();
  std::lock_guard lock(s.mu);
  auto& streak = s.by_conversation[conversation_id];
  switch (outcome) {
    case JudgeOutcome::Kind::Allow:
      streak.consecutive = 0;
      return false;
    case JudgeOutcome::Kind::Deny:
    case JudgeOutcome::Kind::Failed:
      ++streak.consecutive;
      ++streak.total;
      if ((streak.consecutive >= 3 || streak.total >= 20) && !streak.suggested) {
        streak.suggested = true;
        return true;
      }
      return false;
    case JudgeOutcome::Kind::Cancelled:
      return false;
  }
  return false;
}

void forget_review_streak(const std::string& conversation_id) {
  auto& s = streaks();
  std::lock_guard lock(s.mu);
  s.by_conversation.erase(conversation_id);
}

}  // namespace qm::review
