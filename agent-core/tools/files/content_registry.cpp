#include "agent-core/tools/files/content_registry.h"

#include <fmt/core.h>

#include "agent-core/tools/files/anchors.h"
#include "agent-core/tools/files/frame.h"

namespace qm::file_tools {

std::string registry_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return path_text(ec ? path : canonical);
}

std::optional<std::string> FileContentRegistry::record_file_content(const std::filesystem::path& path,
                                                                    std::string_view content) {
  if (content.size() > kMaxRecordedContent) return std::nullopt;
  std::string key = registry_key(path);
  std::uint64_t hash = content_hash(content);
  std::string tag = fmt::format("{:04x}", static_cast<unsigned>(hash & 0xffff));
  std::lock_guard lock(mu_);
  if (!records_.contains(key)) {
    if (order_.size() >= kRegistryCapacity) {
      records_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
  }
  records_[key] = Record{tag, hash};
  return tag;
}

ContentState FileContentRegistry::file_content_state(const std::filesystem::path& path, std::string_view content) {
  std::string key = registry_key(path);
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end()) return ContentState::NotRecorded;
  return it->second.hash == content_hash(content) ? ContentState::Unchanged : ContentState::Changed;
}

NoopAttempt FileContentRegistry::count_noop_attempt(const std::filesystem::path& path, std::uint64_t fingerprint) {
  std::string key = registry_key(path);
  std::lock_guard lock(mu_);
  Attempt& a = attempts_[key];
  a.count = (a.count > 0 && a.fingerprint == fingerprint) ? a.count + 1 : 1;
  a.fingerprint = fingerprint;
  return NoopAttempt{a.count, a.count >= 3};
}

void FileContentRegistry::clear_noop_attempts(const std::filesystem::path& path) {
  std::string key = registry_key(path);
  std::lock_guard lock(mu_);
  attempts_.erase(key);
}

FileContentRegistry& content_registry() {
  static FileContentRegistry registry;
  return registry;
}

}  // namespace qm::file_tools
