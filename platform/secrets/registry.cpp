#include "platform/secrets/registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/text/hex.h"

namespace qm::log {
namespace {

// The program's own secrets: every provider, MCP server and service key of a heavy user.
constexpr std::size_t kMaxStored = 4096;
// Values taken from requests or handed out by a remote party; the oldest go first.
constexpr std::size_t kMaxLearned = 256;
// A longer value is kept by its first bytes; the text holding it whole still shows them.
constexpr std::size_t kMaxSecretBytes = 4096;

using Span = std::pair<std::size_t, std::size_t>;  // [start, end)

// A remote party's choice is masked only in the log and errors.
bool trusted(SecretSource s) { return s != SecretSource::Chosen; }
// Which source a value known twice keeps. A value the program holds is its own, whoever else
// knows it. A remote party's choice stays one when the program then sends it (as a bearer
// header, learned on the way out), or it could hide text after all.
int strength(SecretSource s) {
  switch (s) {
    case SecretSource::Stored: return 2;
    case SecretSource::Chosen: return 1;
    case SecretSource::Learned: return 0;
  }
  return 0;
}

// One Aho-Corasick automaton over a set of patterns. A text position is masked back to where
// the longest run ending there starts, when that run is a pattern's prefix of at least three
// quarters of the pattern (a whole pattern is one). Built once, then only read.
class Automaton {
 public:
  struct Pattern {
    std::string_view text;
    bool trusted;
  };

  explicit Automaton(const std::vector<Pattern>& patterns) {
    nodes_.push_back(Node{});
    std::vector<std::vector<std::pair<unsigned char, std::uint32_t>>> children(1);
    for (const Pattern& p : patterns) {
      const auto len = static_cast<std::uint32_t>(p.text.size());
      std::uint32_t at = 0;
      for (std::size_t i = 0; i < p.text.size(); ++i) {
        const auto b = static_cast<unsigned char>(p.text[i]);
        std::uint32_t next = 0;
        for (const auto& [c, n] : children[at])
          if (c == b) next = n;
        if (next == 0) {
          next = static_cast<std::uint32_t>(nodes_.size());
          Node n;
          n.depth = static_cast<std::uint32_t>(i + 1);
          nodes_.push_back(n);
          children.emplace_back();
          children[at].emplace_back(b, next);
        }
        at = next;
        Node& n = nodes_[at];
        n.shortest_all = std::min(n.shortest_all, len);
        if (p.trusted) n.shortest_trusted = std::min(n.shortest_trusted, len);
      }
    }
    // Flat, byte-sorted edges; the root's as a full table, since most steps start there.
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      auto& c = children[i];
      std::sort(c.begin(), c.end());
      nodes_[i].first_edge = static_cast<std::uint32_t>(edge_bytes_.size());
      nodes_[i].edge_count = static_cast<std::uint32_t>(c.size());
      for (const auto& [b, n] : c) {
        edge_bytes_.push_back(b);
        edge_targets_.push_back(n);
      }
    }
    root_.fill(0);
    for (const auto& [b, n] : children[0]) root_[b] = n;
    // Breadth first, so that a node's fail link (shallower) is complete before it.
    std::vector<std::uint32_t> queue;
    queue.reserve(nodes_.size());
    for (const auto& [b, n] : children[0]) queue.push_back(n);
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::uint32_t u = queue[q];
      Node& node = nodes_[u];
      const Node& fail = nodes_[node.fail];
      node.mask_all = masks(node.depth, node.shortest_all) ? node.depth : fail.mask_all;
      node.mask_trusted = masks(node.depth, node.shortest_trusted) ? node.depth : fail.mask_trusted;
      for (const auto& [b, child] : children[u]) {
        std::uint32_t f = node.fail;
        std::uint32_t to = step(f, b);
        while (to == 0 && f != 0) {
          f = nodes_[f].fail;
          to = step(f, b);
        }
        nodes_[child].fail = to == child ? 0 : to;
        queue.push_back(child);
      }
    }
  }

  bool empty() const { return nodes_.size() == 1; }

  // Each masked run of `text` ([start, end), in the order they end), reading the text forwards
  // or, for an automaton over reversed patterns, backwards (then in the order they start,
  // from the end).
  void find(std::string_view text, bool only_trusted, bool backwards, std::vector<Span>& spans) const {
    if (empty()) return;
    std::uint32_t state = 0;
    const std::size_t n = text.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = backwards ? n - 1 - k : k;
      const auto b = static_cast<unsigned char>(text[i]);
      std::uint32_t to = 0;
      while (state != 0 && (to = step(state, b)) == 0) state = nodes_[state].fail;
      state = state == 0 ? root_[b] : to;
      const Node& node = nodes_[state];
      const std::uint32_t len = only_trusted ? node.mask_trusted : node.mask_all;
      if (len == 0) continue;
      Span s = backwards ? Span{i, i + len} : Span{i + 1 - len, i + 1};
      // Runs found later reach further on the reading side: fold those they touch.
      while (!spans.empty() && (backwards ? spans.back().first <= s.second : spans.back().second >= s.first)) {
        s.first = std::min(s.first, spans.back().first);
        s.second = std::max(s.second, spans.back().second);
        spans.pop_back();
      }
      spans.push_back(s);
    }
  }

 private:
  struct Node {
    std::uint32_t fail = 0;
    std::uint32_t depth = 0;
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::uint32_t shortest_all = UINT32_MAX;      // the shortest pattern through this node
    std::uint32_t shortest_trusted = UINT32_MAX;  // ... of those no remote party chose
    std::uint32_t mask_all = 0;                   // the longest masked run ending here, or 0
    std::uint32_t mask_trusted = 0;
  };

  static bool masks(std::uint32_t depth, std::uint32_t shortest) {
    return shortest != UINT32_MAX && depth >= kMinSecretEcho && std::uint64_t{depth} * 4 >= std::uint64_t{shortest} * 3;
  }

  std::uint32_t step(std::uint32_t from, unsigned char b) const {
    if (from == 0) return root_[b];
    const Node& n = nodes_[from];
    const auto* begin = edge_bytes_.data() + n.first_edge;
    const auto* end = begin + n.edge_count;
    const auto* it = std::lower_bound(begin, end, b);
    if (it == end || *it != b) return 0;
    return edge_targets_[static_cast<std::size_t>(it - edge_bytes_.data())];
  }

  std::vector<Node> nodes_;
  std::vector<unsigned char> edge_bytes_;
  std::vector<std::uint32_t> edge_targets_;
  std::array<std::uint32_t, 256> root_{};
};

std::string json_escaped(std::string_view s) {
  const std::string quoted =
      nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// The spellings the program itself writes a value in: as given first.
std::vector<std::string> spellings(std::string_view value) {
  std::vector<std::string> out{std::string(value)};
  auto add = [&](std::string s) {
    if (s.size() < kMinSecretEcho) return;
    for (const auto& o : out)
      if (o == s) return;
    out.push_back(std::move(s));
  };
  add(text::percent_encode(value, false));
  add(text::percent_encode(value, true));
  add(text::form_urlencode(value));
  add(json_escaped(value));
  add(crypto::base64_encode(value));
  return out;
}

// What readers take: the known values and the automata over their spellings.
struct Snapshot {
  std::unordered_map<std::string, SecretSource> known;
  std::vector<std::string> texts;  // every spelling, forwards; the automata point into them
  std::vector<std::string> reversed;
  std::unique_ptr<Automaton> forwards;
  std::unique_ptr<Automaton> backwards;
  bool any_chosen = false;

  bool empty() const { return known.empty(); }
};

std::shared_ptr<const Snapshot> build(const std::deque<std::string>& stored, const std::deque<std::string>& learned,
                                      const std::unordered_map<std::string, SecretSource>& known) {
  auto s = std::make_shared<Snapshot>();
  s->known = known;
  std::vector<bool> trust;
  for (const auto* tier : {&stored, &learned})
    for (const std::string& v : *tier) {
      const bool t = trusted(known.at(v));
      if (!t) s->any_chosen = true;
      for (std::string& sp : spellings(v)) {
        s->texts.push_back(std::move(sp));
        trust.push_back(t);
      }
    }
  std::vector<Automaton::Pattern> fw, bw;
  s->reversed.reserve(s->texts.size());
  for (std::size_t i = 0; i < s->texts.size(); ++i) {
    s->reversed.emplace_back(s->texts[i].rbegin(), s->texts[i].rend());
    fw.push_back({s->texts[i], trust[i]});
  }
  for (std::size_t i = 0; i < s->reversed.size(); ++i) bw.push_back({s->reversed[i], trust[i]});
  s->forwards = std::make_unique<Automaton>(fw);
  s->backwards = std::make_unique<Automaton>(bw);
  return s;
}

struct Registry {
  std::mutex writers;  // only those that remember take it
  std::deque<std::string> stored;
  std::deque<std::string> learned;
  std::unordered_map<std::string, SecretSource> known;
  std::atomic<bool> any{false};

  // The snapshot readers scan. Its lock is held only to copy or swap the pointer, never while a
  // snapshot is built or a text scanned, so a scan never waits on one that remembers. (Not
  // std::atomic<std::shared_ptr>: libstdc++ 12 ends a reader's hold on it without release order.)
  std::shared_ptr<const Snapshot> snapshot() const {
    std::lock_guard lock(current_mu);
    return current;
  }

  void publish() {
    auto next = build(stored, learned, known);
    {
      std::lock_guard lock(current_mu);
      current.swap(next);
    }
    any.store(!known.empty(), std::memory_order_release);
  }  // the snapshot replaced is freed here, outside the pointer's lock

 private:
  mutable std::mutex current_mu;
  std::shared_ptr<const Snapshot> current = std::make_shared<const Snapshot>();
};

Registry& registry() {
  // Never destroyed: log records may be written while the process exits.
  static Registry* r = new Registry();
  return *r;
}

void drop(std::deque<std::string>& tier, const std::string& value) {
  if (auto it = std::find(tier.begin(), tier.end(), value); it != tier.end()) tier.erase(it);
}

// The masked runs of `text`, sorted and apart.
std::vector<Span> masked_runs(const Snapshot& s, std::string_view text, bool only_trusted) {
  std::vector<Span> fw, bw;
  s.forwards->find(text, only_trusted, false, fw);
  s.backwards->find(text, only_trusted, true, bw);
  std::reverse(bw.begin(), bw.end());
  std::vector<Span> all;
  all.reserve(fw.size() + bw.size());
  std::merge(fw.begin(), fw.end(), bw.begin(), bw.end(), std::back_inserter(all));
  std::vector<Span> out;
  for (const Span& r : all) {
    if (!out.empty() && r.first <= out.back().second) out.back().second = std::max(out.back().second, r.second);
    else out.push_back(r);
  }
  return out;
}

std::string masked_copy(std::string_view text, const std::vector<Span>& runs) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Span& r : runs) {
    out.append(text.substr(at, r.first - at));
    out.append(kRedacted);
    at = r.second;
  }
  out.append(text.substr(at));
  return out;
}

std::string redact_with(std::string_view text, std::span<const std::string_view> extra, bool only_trusted) {
  std::shared_ptr<const Snapshot> snap;
  if (registry().any.load(std::memory_order_acquire)) snap = registry().snapshot();
  std::vector<Span> runs;
  if (snap && !snap->empty()) runs = masked_runs(*snap, text, only_trusted);
  std::string out = runs.empty() ? std::string(text) : masked_copy(text, runs);
  bool any_extra = false;
  for (std::string_view e : extra) any_extra = any_extra || e.size() >= kMinSecretEcho;
  if (!any_extra) return out;
  // A turn's own key, masked in its own texts before (or without) joining the registry.
  std::deque<std::string> values;
  std::unordered_map<std::string, SecretSource> known;
  for (std::string_view e : extra)
    if (e.size() >= kMinSecretEcho && known.emplace(std::string(e), SecretSource::Stored).second)
      values.emplace_back(e);
  const auto own = build(values, {}, known);
  runs = masked_runs(*own, out, false);
  return runs.empty() ? out : masked_copy(out, runs);
}

void mask_values(nlohmann::ordered_json& j, const Snapshot& s) {
  if (j.is_string()) {
    auto& v = j.get_ref<std::string&>();
    const auto runs = masked_runs(s, v, false);
    if (!runs.empty()) v = masked_copy(v, runs);
  } else if (j.is_structured()) {
    for (auto& v : j) mask_values(v, s);
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (ascii_iequals(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace

bool is_credential_name(std::string_view name) noexcept {
  for (std::string_view exact : {"authorization", "proxy-authorization", "cookie", "x-api-key"})
    if (ascii_iequals(name, exact)) return true;
  for (std::string_view part : {"key", "token", "secret", "password", "passwd", "auth", "credential"})
    if (icontains(name, part)) return true;
  return false;
}

void remember_secret(std::string_view given, SecretSource source) noexcept {
  if (given.size() < kMinSecretEcho) return;
  try {
    const std::string value(given.substr(0, kMaxSecretBytes));
    Registry& r = registry();
    {
      // Known already (the common case, on every request): no writer's lock is taken.
      const auto snap = r.snapshot();
      if (auto it = snap->known.find(value); it != snap->known.end() && strength(it->second) >= strength(source))
        return;
    }
    std::lock_guard lock(r.writers);
    if (auto it = r.known.find(value); it != r.known.end()) {
      if (strength(it->second) >= strength(source)) return;
      drop(r.stored, value);
      drop(r.learned, value);
    }
    r.known[value] = source;
    auto& tier = source == SecretSource::Stored ? r.stored : r.learned;
    const std::size_t cap = source == SecretSource::Stored ? kMaxStored : kMaxLearned;
    if (tier.size() >= cap) {
      r.known.erase(tier.front());
      tier.pop_front();
    }
    tier.push_back(value);
    r.publish();
  } catch (...) {
    // Out of memory: the secret stays unknown, as it was.
  }
}

void remember_basic_credentials(std::string_view user_and_password, SecretSource source) noexcept {
  try {
    if (const std::size_t colon = user_and_password.find(':'); colon != std::string_view::npos)
      remember_secret(user_and_password.substr(colon + 1), source);
    remember_secret(crypto::base64_encode(user_and_password), source);
  } catch (...) {
  }
}

bool has_secrets() noexcept { return registry().any.load(std::memory_order_acquire); }

std::string redact_secrets(std::string_view text, std::span<const std::string_view> extra) {
  return redact_with(text, extra, false);
}

std::string redact_tool_output(std::string_view text) { return redact_with(text, {}, true); }

std::optional<std::string> redact_json_values(std::string_view json_text) {
  if (!has_secrets()) return std::nullopt;
  const auto snap = registry().snapshot();
  // A string value's secret shows in the text as written or JSON-escaped; both are spellings.
  const auto runs = masked_runs(*snap, json_text, false);
  if (runs.empty()) return std::nullopt;
  auto j = nlohmann::ordered_json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return masked_copy(json_text, runs);
  mask_values(j, *snap);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void forget_secrets() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.writers);
  r.stored.clear();
  r.learned.clear();
  r.known.clear();
  r.publish();
}

}  // namespace qm::log
