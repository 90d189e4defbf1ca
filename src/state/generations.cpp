#include "src/state/generations.h"

#include <algorithm>
#include <mutex>

#include "platform/text/utf8_lossy.h"

namespace qm::state {

std::expected<void, std::string> ActiveGenerations::ensure_none(
    std::string_view conversation_id) const {
  std::shared_lock lock(mu_);
  if (running_.contains(conversation_id)) return std::unexpected(std::string(kGenerationRunning));
  return {};
}

void ActiveGenerations::keep_failures_in(std::shared_ptr<FailureStore> store) {
  std::vector<std::pair<std::string, std::string>> kept;
  if (store) {
    try {
      kept = store->load();
    } catch (...) {
      kept.clear();
    }
  }
  std::unique_lock lock(mu_);
  store_ = std::move(store);
  for (auto& [id, error] : kept) {
    if (running_.contains(id)) continue;
    if (error.size() > kKeptFailureBytes) error.resize(text::utf8_floor_boundary(error, kKeptFailureBytes));
    forget_failure(id);
    failed_.emplace(id, std::move(error));
    failed_order_.push_back(id);
  }
  while (failed_order_.size() > kKeptFailures) {
    failed_.erase(failed_order_.front());
    failed_order_.pop_front();
  }
}

std::expected<void, std::string> ActiveGenerations::try_register(std::string_view conversation_id,
                                                                 std::stop_source token) {
  std::unique_lock lock(mu_);
  auto [it, inserted] = running_.try_emplace(std::string(conversation_id), std::move(token));
  if (!inserted) return std::unexpected(std::string(kGenerationRunning));
  // The failure kept is the last turn's: a new one makes it stale.
  forget_failure(conversation_id);
  return {};
}

bool ActiveGenerations::remove(std::string_view conversation_id, const std::stop_source& token,
                               std::optional<std::string> failure) {
  std::unique_lock lock(mu_);
  auto it = running_.find(conversation_id);
  if (it == running_.end() || it->second != token) return false;
  // Kept under the same lock as the removal: whoever sees the turn no longer running sees how
  // it ended.
  if (failure) {
    forget_failure(it->first);
    if (failure->size() > kKeptFailureBytes)
      failure->resize(text::utf8_floor_boundary(*failure, kKeptFailureBytes));
    // Written under the lock, so that the store's order is the registry's: a failure is rare,
    // and its write short.
    if (store_) {
      try {
        store_->keep(it->first, *failure);
      } catch (...) {
        // Kept in memory alone: a restart then forgets it.
      }
    }
    failed_.emplace(it->first, std::move(*failure));
    failed_order_.push_back(it->first);
    if (failed_order_.size() > kKeptFailures) {
      if (store_) {
        try {
          store_->forget(failed_order_.front());
        } catch (...) {
          // The store keeps as many rows as the registry does: the oldest goes there too.
        }
      }
      failed_.erase(failed_order_.front());
      failed_order_.pop_front();
    }
  }
  running_.erase(it);
  return true;
}

void ActiveGenerations::forget_failure(std::string_view conversation_id) {
  auto f = failed_.find(conversation_id);
  if (f == failed_.end()) return;
  if (store_) {
    try {
      store_->forget(conversation_id);
    } catch (...) {
      // The row left behind comes back after a restart, where it is shown only under a
      // question that still has no answer.
    }
  }
  failed_order_.erase(std::find(failed_order_.begin(), failed_order_.end(), conversation_id));
  failed_.erase(f);
}

std::map<std::string, std::string, std::less<>> ActiveGenerations::failures() const {
  std::shared_lock lock(mu_);
  return failed_;
}

void ActiveGenerations::keep_reply_notice(std::string_view conversation_id, std::string_view message_id,
                                          std::string_view notice) {
  std::shared_ptr<FailureStore> store;
  {
    std::shared_lock lock(mu_);
    store = store_;
  }
  if (!store || message_id.empty()) return;
  if (notice.size() > kKeptFailureBytes) notice = notice.substr(0, text::utf8_floor_boundary(notice, kKeptFailureBytes));
  try {
    store->keep_notice(conversation_id, message_id, notice);
  } catch (...) {
    // Only the pages open now show it then.
  }
}

void ActiveGenerations::forget_failure_of(std::string_view conversation_id) {
  std::unique_lock lock(mu_);
  forget_failure(conversation_id);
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

std::vector<std::string> ActiveGenerations::conversation_ids() const {
  std::vector<std::string> ids;
  std::shared_lock lock(mu_);
  ids.reserve(running_.size());
  for (const auto& [id, token] : running_) ids.push_back(id);
  return ids;
}

std::size_t ActiveGenerations::size() const {
  std::shared_lock lock(mu_);
  return running_.size();
}

std::expected<GenerationEntry, std::string> GenerationEntry::register_turn(std::shared_ptr<ActiveGenerations> registry,
                                                                           std::string conversation_id) {
  GenerationEntry e;
  e.token_ = std::stop_source();
  if (registry) {
    if (auto r = registry->try_register(conversation_id, e.token_); !r) return std::unexpected(r.error());
  }
  e.registry_ = std::move(registry);
  e.conversation_id_ = std::move(conversation_id);
  return e;
}

GenerationEntry::GenerationEntry(GenerationEntry&& other) noexcept
    : released_(other.released_.exchange(true)),
      registry_(std::move(other.registry_)),
      conversation_id_(std::move(other.conversation_id_)),
      token_(std::move(other.token_)) {
  other.registry_.reset();
}

GenerationEntry& GenerationEntry::operator=(GenerationEntry&& other) noexcept {
  if (this != &other) {
    release();
    released_.store(other.released_.exchange(true));
    registry_ = std::move(other.registry_);
    other.registry_.reset();
    conversation_id_ = std::move(other.conversation_id_);
    token_ = std::move(other.token_);
  }
  return *this;
}

GenerationEntry::~GenerationEntry() { release(); }

void GenerationEntry::note_reply(std::string_view message_id, std::string_view notice) const {
  if (registry_) registry_->keep_reply_notice(conversation_id_, message_id, notice);
}

void GenerationEntry::release(std::optional<std::string> failure) {
  // The first caller removes the entry; the registry handle is kept (and only read) so that a
  // second caller on another thread never races on it.
  if (released_.exchange(true)) return;
  if (registry_) registry_->remove(conversation_id_, token_, std::move(failure));
}

}  // namespace qm::state
