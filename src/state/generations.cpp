#include "src/state/generations.h"

#include <mutex>

namespace qm::state {

std::expected<void, std::string> ActiveGenerations::ensure_none(
    std::string_view conversation_id) const {
  std::shared_lock lock(mu_);
  if (running_.contains(conversation_id)) return std::unexpected(std::string(kGenerationRunning));
  return {};
}

std::expected<void, std::string> ActiveGenerations::try_register(std::string_view conversation_id,
                                                                 std::stop_source token) {
  std::unique_lock lock(mu_);
  auto [it, inserted] = running_.try_emplace(std::string(conversation_id), std::move(token));
  if (!inserted) return std::unexpected(std::string(kGenerationRunning));
  return {};
}

bool ActiveGenerations::remove(std::string_view conversation_id, const std::stop_source& token) {
  std::unique_lock lock(mu_);
  auto it = running_.find(conversation_id);
  if (it == running_.end() || it->second != token) return false;
  running_.erase(it);
  return true;
}

bool ActiveGenerations::cancel(std::string_view conversation_id) const {
  std::shared_lock lock(mu_);
  auto it = running_.find(conversation_id);
  if (it == running_.end()) return false;
  std::stop_source s = it->second;
  return s.request_stop() || s.stop_requested();
}

bool ActiveGenerations::contains(std::string_view conversation_id) const {
  std::shared_lock lock(mu_);
  return running_.contains(conversation_id);
}

std::size_t ActiveGenerations::size() const {
  std::shared_lock lock(mu_);
  return running_.size();
}

}  // namespace qm::state
