#include "src/llm/capabilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/providers/http.h"
#include "platform/ids/uuid.h"
#include "platform/json/strict.h"
#include "src/services/logger.h"

namespace qm::llm {
namespace {

constexpr std::string_view kCapabilitiesLogTarget = "quillmere_desktop_lib::llm::capabilities";
// A catalogue is a few hundred kilobytes today; this bounds what a refresh holds in memory.
constexpr std::size_t kMaxCatalogBytes = 256u << 20;

namespace fs = std::filesystem;

// ---- the catalogue document ---------------------------------------------------------------

struct RawLimit {
  static constexpr std::string_view json_name = "RawLimit";
  std::optional<std::int64_t> context;
  std::optional<std::int64_t> output;
  static RawLimit read_json(json::Record& r) {
    RawLimit x;
    // Optional in an object, but both elements are needed in the positional form.
    x.context = r.req<std::optional<std::int64_t>>("context");
    x.output = r.req<std::optional<std::int64_t>>("output");
    return x;
  }
};

struct RawModalities {
  static constexpr std::string_view json_name = "RawModalities";
  std::vector<std::string> input;
  std::vector<std::string> output;
  static RawModalities read_json(json::Record& r) {
    RawModalities x;
    x.input = r.or_default<std::vector<std::string>>("input");
    x.output = r.or_default<std::vector<std::string>>("output");
    return x;
  }
};

struct RawModel {
  static constexpr std::string_view json_name = "RawModel";
  std::optional<bool> tool_call;
  std::optional<bool> reasoning;
  std::optional<RawModalities> modalities;
  std::optional<RawLimit> limit;
  std::optional<std::string> last_updated;
  static RawModel read_json(json::Record& r) {
    RawModel x;
    x.tool_call = r.or_default<std::optional<bool>>("tool_call");
    x.reasoning = r.or_default<std::optional<bool>>("reasoning");
    x.modalities = r.or_default<std::optional<RawModalities>>("modalities");
    x.limit = r.or_default<std::optional<RawLimit>>("limit");
    x.last_updated = r.or_default<std::optional<std::string>>("last_updated");
    return x;
  }
};

struct RawProvider {
  static constexpr std::string_view json_name = "RawProvider";
  std::optional<std::map<std::string, RawModel>> models;
  static RawProvider read_json(json::Record& r) {
    RawProvider x;
    x.models = r.opt<std::map<std::string, RawModel>>("models");
    return x;
  }
};

// A provider entry has no positional form: only an object is a provider.
struct ProviderEntry {
  RawProvider value;
};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

ModelCapabilities capabilities_of(const RawModel& m) {
  ModelCapabilities c;
  c.supports_tool_use = m.tool_call;
  c.supports_reasoning = m.reasoning;
  if (m.modalities) {
    c.supports_vision = contains(m.modalities->input, "image") || contains(m.modalities->input, "video");
    c.supports_image_generation = contains(m.modalities->output, "image");
  }
  if (m.limit) {
    c.max_context_length = m.limit->context;
    c.max_output_length = m.limit->output;
  }
  return c;
}

// ---- the fast reader ----------------------------------------------------------------------
//
// The catalogue as it is published: objects all the way, plain keys, every field in its usual
// type. This reader walks the text once, keeps only the fields a capability needs and checks the
// grammar of everything it skips. Whenever the text holds anything else (a positional form, a
// repeated key, an escape in a text it keeps, a kept number that is no plain integer, a syntax
// fault) it gives up, and the full reader decides, with its own errors. Skipped values may hold
// anything the grammar allows. So on every text this reader accepts, both give the same index.
class CatalogScanner {
 public:
  explicit CatalogScanner(std::string_view text) : s_(text) {}

  std::optional<CapabilityIndex> run() {
    CapabilityIndex index;
    if (!catalogue(index)) return std::nullopt;
    ws();
    if (i_ != s_.size()) return std::nullopt;
    return index;
  }

 private:
  static constexpr int kMaxDepth = 100;  // below the full reader's limit, so no deep text passes here

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    ws();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // One UTF-8 sequence starting at i_ (a lead byte >= 0x80), as the full reader accepts it.
  bool utf8() {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
    const unsigned char c = b(i_);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i_ + n >= s_.size()) return false;
    if (b(i_ + 1) < lo || b(i_ + 1) > hi) return false;
    for (std::size_t k = 2; k <= n; ++k)
      if (b(i_ + k) < 0x80 || b(i_ + k) > 0xBF) return false;
    i_ += n + 1;
    return true;
  }

  // Four hex digits at i_.
  bool hex4(unsigned& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      out = out * 16 + d;
    }
    i_ += 4;
    return true;
  }

  // One escape at i_ (on its backslash); a surrogate must come as a whole pair.
  bool escape() {
    ++i_;
    if (i_ >= s_.size()) return false;
    const char c = s_[i_++];
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
    if (c != 'u') return false;
    unsigned u = 0;
    if (!hex4(u)) return false;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u < 0xD800 || u > 0xDBFF) return true;
    unsigned low = 0;
    if (!literal("\\u") || !hex4(low)) return false;
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // A string at i_ (after white space), checked; its raw text, which is the text itself unless
  // `escaped` says it held an escape.
  bool string(std::string_view* out, bool* escaped) {
    ws();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const std::size_t start = ++i_;
    *escaped = false;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (out) *out = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        *escaped = true;
        if (!escape()) return false;
        continue;
      }
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++i_;
    }
    return false;
  }
  bool plain_string(std::string_view* out) {
    bool escaped = false;
    return string(out, &escaped) && !escaped;
  }

  // A JSON number; `integer` tells whether it had neither fraction nor exponent.
  bool number(std::string_view* out, bool* integer) {
    ws();
    const std::size_t start = i_;
    *integer = true;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    } else {
      return false;
    }
    auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '.') {
      *integer = false;
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      *integer = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    *out = s_.substr(start, i_ - start);
    return true;
  }

  // Any value, checked and dropped.
  bool skip(int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': {
        ++i_;
        if (eat('}')) return true;
        do {
          // Nothing reads a skipped object, so its keys may repeat or be escaped.
          bool escaped = false;
          if (!string(nullptr, &escaped) || !eat(':') || !skip(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++i_;
        if (eat(']')) return true;
        do {
          if (!skip(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '"': {
        bool escaped = false;
        return string(nullptr, &escaped);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        // A number the full reader would refuse to hold (out of a double's range) gives up.
        std::string_view n;
        bool integer = false;
        if (!number(&n, &integer)) return false;
        double v = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        return ec == std::errc() && end == n.data() + n.size() && std::isfinite(v);
      }
    }
  }

  bool null() {
    ws();
    return literal("null");
  }

  // true, false or null (nullopt).
  bool flag(std::optional<bool>& out) {
    ws();
    if (literal("true")) out = true;
    else if (literal("false")) out = false;
    else if (literal("null")) out.reset();
    else return false;
    return true;
  }

  // An integer in the i64 range, or null (nullopt).
  bool count(std::optional<std::int64_t>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    std::string_view n;
    bool integer = false;
    if (!number(&n, &integer) || !integer || n.starts_with("-0")) return false;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    if (ec != std::errc() || end != n.data() + n.size()) return false;
    out = v;
    return true;
  }

  // An array of plain strings.
  bool strings(std::vector<std::string_view>& out) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      std::string_view v;
      if (!plain_string(&v)) return false;
      out.push_back(v);
    } while (eat(','));
    return eat(']');
  }

  // Reads the members of an object, the opening brace already taken: `member(key)` reads the
  // value of a key it knows and returns false to give up; any other key's value is skipped. A
  // key named in `known` that comes twice gives up.
  template <std::size_t N, class F>
  bool members(const std::array<std::string_view, N>& known, int depth, F member) {
    std::array<bool, N> seen{};
    if (eat('}')) return true;
    do {
      std::string_view key;
      if (!plain_string(&key) || !eat(':')) return false;
      auto it = std::find(known.begin(), known.end(), key);
      if (it == known.end()) {
        if (!skip(depth + 1)) return false;
        continue;
      }
      const auto k = static_cast<std::size_t>(it - known.begin());
      if (seen[k]) return false;
      seen[k] = true;
      if (!member(k)) return false;
    } while (eat(','));
    return eat('}');
  }

  bool modalities(std::optional<RawModalities>& out, int depth) {
    if (null()) return true;
    if (!eat('{')) return false;
    std::vector<std::string_view> input, output;
    constexpr std::array<std::string_view, 2> kKnown{"input", "output"};
    if (!members(kKnown, depth, [&](std::size_t k) { return strings(k == 0 ? input : output); })) return false;
    RawModalities m;
    m.input.assign(input.begin(), input.end());
    m.output.assign(output.begin(), output.end());
    out = std::move(m);
    return true;
  }

  bool limit(std::optional<RawLimit>& out, int depth) {
    if (null()) return true;
    if (!eat('{')) return false;
    RawLimit l;
    constexpr std::array<std::string_view, 2> kKnown{"context", "output"};
    if (!members(kKnown, depth, [&](std::size_t k) { return count(k == 0 ? l.context : l.output); })) return false;
    out = l;
    return true;
  }

  bool model(RawModel& m, int depth) {
    if (!eat('{')) return false;
    constexpr std::array<std::string_view, 5> kKnown{"tool_call", "reasoning", "modalities", "limit", "last_updated"};
    return members(kKnown, depth, [&](std::size_t k) {
      switch (k) {
        case 0: return flag(m.tool_call);
        case 1: return flag(m.reasoning);
        case 2: return modalities(m.modalities, depth + 1);
        case 3: return limit(m.limit, depth + 1);
        default: {
          if (null()) return true;
          std::string_view v;
          if (!plain_string(&v)) return false;
          m.last_updated = std::string(v);
          return true;
        }
      }
    });
  }

  bool models(std::string_view provider_id, CapabilityIndex& index, int depth) {
    if (null()) return true;
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      std::string_view model_id;
      if (!plain_string(&model_id) || !eat(':')) return false;
      RawModel m;
      if (!model(m, depth + 1)) return false;
      // A repeated model id (the later one wins) is left to the full reader.
      if (!index.entries.try_emplace(CapabilityKey{std::string(provider_id), std::string(model_id)}, capabilities_of(m))
               .second)
        return false;
      if (m.last_updated && (!index.last_updated || *m.last_updated > *index.last_updated))
        index.last_updated = std::move(m.last_updated);
    } while (eat(','));
    return eat('}');
  }

  bool catalogue(CapabilityIndex& index) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    std::vector<std::string_view> providers;
    do {
      std::string_view provider_id;
      if (!plain_string(&provider_id) || !eat(':')) return false;
      // A repeated provider replaces the earlier one whole: left to the full reader.
      if (std::find(providers.begin(), providers.end(), provider_id) != providers.end()) return false;
      providers.push_back(provider_id);
      if (!eat('{')) return false;
      constexpr std::array<std::string_view, 1> kKnown{"models"};
      if (!members(kKnown, 1, [&](std::size_t) { return models(provider_id, index, 2); })) return false;
    } while (eat(','));
    return eat('}');
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

// ---- files --------------------------------------------------------------------------------

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("read failed"));
  return std::move(ss).str();
}

// Writes `bytes` to a new file beside `target` with an unpredictable name, flushes it, and
// renames it over `target`, so that the target is always either the old or the new file.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes) {
  fs::path tmp = target;
  tmp += ".tmp-" + qm::uuid_v7();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace
}  // namespace qm::llm

namespace qm::json {
template <>
struct Read<qm::llm::ProviderEntry> {
  static qm::llm::ProviderEntry read(const Value& v) {
    if (!v.json().is_object()) v.fail_type("struct RawProvider");
    return {Read<qm::llm::RawProvider>::read(v)};
  }
};
}  // namespace qm::json

namespace qm::llm {

std::size_t CapabilityKeyHash::operator()(const CapabilityKeyView& k) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(k.provider_id) ^ static_cast<std::size_t>(process_seed());
  h ^= std::hash<std::string_view>{}(k.model_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

nlohmann::ordered_json ModelCapabilities::to_json() const {
  nlohmann::ordered_json j;
  j["supports_tool_use"] = json::or_null(supports_tool_use);
  j["supports_vision"] = json::or_null(supports_vision);
  j["supports_image_generation"] = json::or_null(supports_image_generation);
  j["supports_reasoning"] = json::or_null(supports_reasoning);
  j["max_context_length"] = json::or_null(max_context_length);
  j["max_output_length"] = json::or_null(max_output_length);
  return j;
}

std::string_view to_string(CapabilitySource source) {
  switch (source) {
    case CapabilitySource::Bundled: return "bundled";
    case CapabilitySource::ModelsDev: return "models_dev";
    case CapabilitySource::None: break;
  }
  return "none";
}

nlohmann::ordered_json CapabilitiesCacheInfo::to_json() const {
  nlohmann::ordered_json j;
  j["entry_count"] = entry_count;
  j["last_updated"] = json::or_null(last_updated);
  j["source"] = std::string(to_string(source));
  return j;
}

std::expected<CapabilityIndex, std::string> parse_capabilities_catalog(std::string_view text) {
  if (auto index = CatalogScanner(text).run()) return std::move(*index);
  return parse_capabilities_catalog_fully(text);
}

std::expected<CapabilityIndex, std::string> parse_capabilities_catalog_fully(std::string_view text) {
  std::map<std::string, ProviderEntry> providers;
  try {
    providers = json::read_text<std::map<std::string, ProviderEntry>>(text);
  } catch (const json::Error& e) {
    return std::unexpected(std::string(e.what()));
  }
  CapabilityIndex index;
  for (auto& [provider_id, entry] : providers) {
    if (!entry.value.models) continue;
    for (auto& [model_id, model] : *entry.value.models) {
      index.entries.insert_or_assign(CapabilityKey{provider_id, model_id}, capabilities_of(model));
      // Byte order, and a longer text after an equal start is greater: std::string's own order.
      if (model.last_updated && (!index.last_updated || *model.last_updated > *index.last_updated))
        index.last_updated = *model.last_updated;
    }
  }
  return index;
}

std::shared_ptr<CapabilitiesCache> new_capabilities_cache() { return std::make_shared<CapabilitiesCache>(); }

namespace {

CapabilityModelIndex index_by_model(const CapabilityMap& map) {
  CapabilityModelIndex out;
  out.reserve(map.size());
  for (const auto& [key, caps] : map) out.try_emplace(std::string_view(key.model_id), &caps);
  return out;
}

// Puts `entries` in the cache, with its model index built outside the lock; the old map and
// index come back in `entries` and `by_model`, to be freed by the caller outside the lock.
void swap_entries(CapabilitiesCache& cache, CapabilityMap& entries, CapabilityModelIndex& by_model) {
  by_model = index_by_model(entries);
  std::unique_lock lock(cache.entries_mu);
  cache.entries.swap(entries);
  cache.by_model.swap(by_model);
}

}  // namespace

std::uint64_t install_capability_index(CapabilitiesCache& cache, CapabilityIndex index, CapabilitySource source) {
  const std::uint64_t n = index.entries.size();
  CapabilityModelIndex old_by_model;
  swap_entries(cache, index.entries, old_by_model);
  {
    std::unique_lock lock(cache.info_mu);
    cache.info.last_updated = std::move(index.last_updated);
    cache.info.entry_count = n;
    cache.info.source = source;
  }
  return n;  // the old map and index are freed here, outside both locks
}

std::expected<std::shared_ptr<CapabilitiesCache>, std::string> load_catalog_file(const fs::path& path,
                                                                                  CapabilitySource source) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto cache = new_capabilities_cache();
  auto index = parse_capabilities_catalog(*bytes);
  if (!index) return std::unexpected(index.error());
  const auto n = install_capability_index(*cache, std::move(*index), source);
  qm::log::info(kCapabilitiesLogTarget, "Loaded {} model capability entries from {}", n, path.string());
  return cache;
}

std::expected<std::shared_ptr<CapabilitiesCache>, std::string> load_capabilities_snapshot(
    const fs::path& persisted_path, const fs::path& resource_path) {
  auto persisted = load_catalog_file(persisted_path, CapabilitySource::ModelsDev);
  if (persisted) {
    qm::log::info(kCapabilitiesLogTarget, "Using persisted model capabilities snapshot at {}", persisted_path.string());
    return persisted;
  }
  qm::log::warn(kCapabilitiesLogTarget, "Persisted model capabilities unusable ({}: {}); falling back to bundled {}",
                persisted_path.string(), persisted.error(), resource_path.string());
  return load_catalog_file(resource_path, CapabilitySource::Bundled);
}

std::shared_ptr<CapabilitiesCache> load_startup_capabilities(const fs::path& persisted_path,
                                                             const fs::path& resource_path) {
  auto loaded = load_capabilities_snapshot(persisted_path, resource_path);
  if (loaded) return *loaded;
  qm::log::warn(qm::log::kAppTarget, "No usable model capabilities snapshot ({}). Using empty cache.",
                loaded.error());
  return new_capabilities_cache();
}

std::shared_ptr<CapabilitiesCache> defer_startup_capabilities(const fs::path& persisted_path,
                                                              const fs::path& resource_path) {
  auto cache = new_capabilities_cache();
  cache->pending_load = [persisted_path, resource_path](CapabilitiesCache& into) {
    auto loaded = load_startup_capabilities(persisted_path, resource_path);
    CapabilityModelIndex old_by_model;
    swap_entries(into, loaded->entries, old_by_model);
    std::unique_lock lock(into.info_mu);
    into.info = loaded->info;
  };
  return cache;
}

void finish_pending_load(const CapabilitiesCache& cache) {
  if (!cache.pending_load) return;
  // The cache itself is never const (caches are made by new_capabilities_cache); readers hold
  // it as const only because they do not change what it means.
  std::call_once(cache.pending_once, [&cache] { cache.pending_load(const_cast<CapabilitiesCache&>(cache)); });
}

std::expected<std::uint64_t, std::string> refresh_capabilities_from_url(CapabilitiesCache& cache,
                                                                        const std::string& url,
                                                                        const fs::path& persisted_path) {
  // A refresh that installed before the deferred start-up read would be overwritten by it.
  finish_pending_load(cache);
  std::lock_guard one_at_a_time(cache.refresh_mu);

  providers::HttpRequest request;
  request.method = "GET";
  request.url = url;
  std::stop_source never;
  auto stream = providers::HttpStream::open(providers::plain_http_client(), std::move(request), never.get_token());
  if (!stream) return std::unexpected(stream.error().message);
  // An error page or a redirect answer is not a catalogue, whatever its body holds.
  const long status = (*stream)->status();
  auto body = (*stream)->read_all(kMaxCatalogBytes, false);
  if (!body) return std::unexpected(body.error().message);
  if (status < 200 || status > 299) return std::unexpected("HTTP status " + std::to_string(status));

  auto index = parse_capabilities_catalog(*body);
  if (!index) return std::unexpected(index.error());

  std::error_code ec;
  if (persisted_path.has_parent_path()) {
    fs::create_directories(persisted_path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (auto written = replace_file(persisted_path, *body); !written) return std::unexpected(written.error());
  return install_capability_index(cache, std::move(*index), CapabilitySource::ModelsDev);
}

std::string_view normalize_provider_type(std::string_view provider_type) {
  if (provider_type == "custom_anthropic") return "anthropic";
  if (provider_type == "custom_openai") return "openai";
  if (provider_type == "gemini") return "google";
  return provider_type;
}

ModelCapabilities lookup_model_capabilities(const CapabilitiesCache& cache, std::string_view provider_type,
                                            std::string_view model_id) {
  finish_pending_load(cache);
  std::shared_lock lock(cache.entries_mu);
  const auto& map = cache.entries;
  auto find = [&](std::string_view p, std::string_view m) -> const ModelCapabilities* {
    auto it = map.find(CapabilityKeyView{p, m});
    return it == map.end() ? nullptr : &it->second;
  };
  if (auto* c = find(normalize_provider_type(provider_type), model_id)) return *c;
  if (auto slash = model_id.find('/'); slash != std::string_view::npos) {
    const std::string_view q = normalize_provider_type(model_id.substr(0, slash));
    if (auto* c = find(q, model_id.substr(slash + 1))) return *c;
    if (auto* c = find(q, model_id)) return *c;
  }
  if (auto it = cache.by_model.find(model_id); it != cache.by_model.end()) return *it->second;
  return {};
}

CapabilitiesCacheInfo capabilities_cache_info(const CapabilitiesCache& cache) {
  finish_pending_load(cache);
  std::shared_lock lock(cache.info_mu);
  return cache.info;
}

}  // namespace qm::llm
