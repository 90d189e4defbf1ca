#include "platform/log/secrets.h"

#include "platform/text/hex.h"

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

#include <nlohmann/json.hpp>

namespace qm::log {
namespace {

// Enough for every provider, MCP server and service key of a heavy user, each in its few
// spellings; the oldest go first.
constexpr std::size_t kMaxSecrets = 1024;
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

std::string json_escaped(std::string_view s) {
  const std::string quoted = nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// The spellings of one secret that a text may show: as given first.
std::vector<std::string> spellings(std::string_view secret) {
  std::vector<std::string> out{std::string(secret)};
  auto add = [&](std::string s) {
    if (s.size() < kMinSecretEcho) return;
    for (const auto& o : out)
      if (o == s) return;
    out.push_back(std::move(s));
  };
  add(text::percent_decode(secret, false));
  add(text::percent_decode(secret, true));
  add(text::percent_encode(secret, false));
  add(text::percent_encode(secret, true));
  add(json_escaped(secret));
  return out;
}

void walk_strings(nlohmann::ordered_json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    s = redact_secrets(s);
  } else if (j.is_array()) {
    for (auto& v : j) walk_strings(v);
  } else if (j.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      walk_strings(it.value());
      out[redact_secrets(it.key())] = std::move(it.value());
    }
    j = std::move(out);
  }
}

}  // namespace

void remember_secret(std::string_view given) noexcept {
  if (given.size() < kMinSecretEcho) return;
  try {
    for (std::string_view secret : spellings(given)) {
      if (secret.size() > kMaxSecretBytes) secret = secret.substr(0, kMaxSecretBytes);
      Registry& r = registry();
      auto known = [&] {
        for (const auto& s : r.secrets)
          if (s == secret) return true;
        return false;
      };
      {
        // Secrets are read back far more often than they are new.
        std::shared_lock lock(r.mu);
        if (known()) continue;
      }
      std::unique_lock lock(r.mu);
      if (known()) continue;
      if (r.secrets.size() >= kMaxSecrets) r.secrets.pop_front();
      r.secrets.emplace_back(secret);
      r.rebuild();
    }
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

std::string redact_secrets_in_json(std::string json_text) {
  if (!has_secrets()) return json_text;
  std::string masked = redact_secrets(json_text);
  if (masked == json_text) return json_text;
  auto j = nlohmann::ordered_json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return masked;
  walk_strings(j);
  std::string out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A secret held in the text outside any string (a number, say) is still not let through.
  return redact_secrets(out);
}

void forget_secrets() noexcept {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.secrets.clear();
  r.rebuild();
}

}  // namespace qm::log
