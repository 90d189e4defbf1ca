/*
 * Empties the session map under its lock, then runs the kill callbacks with the lock released.
 */
#include "src/state/handles.h"

#include <vector>

namespace qm::state {

std::size_t BashSessionManager::kill_all() {
  std::map<std::string, std::function<void()>> taken;
  {
    std::lock_guard lock(mu);
    taken.swap(sessions);
  }
  for (auto& [id, kill] : taken)
    if (kill) kill();
  return taken.size();
}

}  // namespace qm::state
