#include "platform/log/secrets.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::log {
namespace {

// Enough for every provider, MCP server and service key of a heavy user; the oldest go first.
constexpr std::size_t kMaxSecrets = 256;
// A longer value is kept by its first bytes; a run of those is still found.
constexpr std::size_t kMaxSecretBytes = 4096;

std::uint64_t gram_at(const char* p) {
  static_assert(kMinSecretEcho == sizeof(std::uint64_t));
  std::uint64_t g;
  std::memcpy(&g, p, sizeof g);
  return g;
}

// Every window of kMinSecretEcho bytes of each secret, pointing back at where it starts.
class GramIndex {
 public:
  struct Hit {
    std::uint32_t secret;
    std::uint32_t offset;
  };

  void add(std::string_view secret, std::uint32_t id) {
    for (std::size_t i = 0; i + kMinSecretEcho <= secret.size(); ++i)
      grams_[gram_at(secret.data() + i)].push_back(Hit{id, static_cast<std::uint32_t>(i)});
  }
  bool empty() const { return grams_.empty(); }

  // Adds to `spans` each run of `text` that some secret holds too, as [start, end).
  template <class SecretAt>
  void find(std::string_view text, const SecretAt& secret_at,
            std::vector<std::pair<std::size_t, std::size_t>>& spans) const {
    if (grams_.empty() || text.size() < kMinSecretEcho) return;
    std::size_t covered = 0;  // end of the furthest run found so far
    for (std::size_t i = 0; i + kMinSecretEcho <= text.size(); ++i) {
      auto it = grams_.find(gram_at(text.data() + i));
      if (it == grams_.end()) continue;
      for (const Hit& hit : it->second) {
        std::string_view s = secret_at(hit.secret);
        std::size_t len = kMinSecretEcho;
        while (i + len < text.size() && hit.offset + len < s.size() && text[i + len] == s[hit.offset + len]) ++len;
        if (i + len <= covered) continue;
        spans.emplace_back(i, i + len);
        covered = i + len;
      }
    }
  }

 private:
  std::unordered_map<std::uint64_t, std::vector<Hit>> grams_;
};

struct Registry {
  std::shared_mutex mu;
  std::deque<std::string> secrets;
  GramIndex index;
  std::atomic<bool> any{false};

  void rebuild() {
    index = GramIndex();
    for (std::size_t i = 0; i < secrets.size(); ++i) index.add(secrets[i], static_cast<std::uint32_t>(i));
    any.store(!secrets.empty(), std::memory_order_release);
  }
};

Registry& registry() {
  // Never destroyed: log records may be written while the process exits.
  static Registry* r = new Registry();
  return *r;
}

std::string apply(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < spans.size();) {
    std::size_t start = spans[k].first;
    std::size_t end = spans[k].second;
    for (++k; k < spans.size() && spans[k].first <= end; ++k) end = std::max(end, spans[k].second);
    if (start > at) out.append(text.substr(at, start - at));
    out.append(kRedacted);
    at = std::max(at, end);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

void remember_secret(std::string_view secret) noexcept {
  if (secret.size() < kMinSecretEcho) return;
  if (secret.size() > kMaxSecretBytes) secret = secret.substr(0, kMaxSecretBytes);
  try {
    Registry& r = registry();
    auto known = [&] {
      for (const auto& s : r.secrets)
        if (s == secret) return true;
      return false;
    };
    {
      // Secrets are read back far more often than they are new.
      std::shared_lock lock(r.mu);
      if (known()) return;
    }
    std::unique_lock lock(r.mu);
    if (known()) return;
    if (r.secrets.size() >= kMaxSecrets) r.secrets.pop_front();
    r.secrets.emplace_back(secret);
    r.rebuild();
  } catch (...) {
    // Out of memory: the secret stays unknown, as it was.
  }
}

bool has_secrets() noexcept { return registry().any.load(std::memory_order_acquire); }

std::string redact_secrets(std::string_view text, std::span<const std::string_view> extra) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  GramIndex extra_index;
  for (std::size_t i = 0; i < extra.size(); ++i)
    if (extra[i].size() >= kMinSecretEcho) extra_index.add(extra[i], static_cast<std::uint32_t>(i));
  extra_index.find(text, [&](std::uint32_t i) { return extra[i]; }, spans);
  Registry& r = registry();
  if (r.any.load(std::memory_order_acquire)) {
    std::shared_lock lock(r.mu);
    r.index.find(text, [&](std::uint32_t i) { return std::string_view(r.secrets[i]); }, spans);
  }
  return apply(text, spans);
}

void forget_secrets() noexcept {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.secrets.clear();
  r.rebuild();
}

}  // namespace qm::log
