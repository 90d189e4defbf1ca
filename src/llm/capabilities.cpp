#include "src/llm/capabilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

std::uint64_t install_capability_index(CapabilitiesCache& cache, CapabilityIndex index, CapabilitySource source) {
  const std::uint64_t n = index.entries.size();
  CapabilityMap old;
  {
    std::unique_lock lock(cache.entries_mu);
    old.swap(cache.entries);
    cache.entries.swap(index.entries);
  }
  {
    std::unique_lock lock(cache.info_mu);
    cache.info.last_updated = std::move(index.last_updated);
    cache.info.entry_count = n;
    cache.info.source = source;
  }
  return n;  // the old map is freed here, outside both locks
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
    {
      std::unique_lock lock(into.entries_mu);
      into.entries.swap(loaded->entries);
    }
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
  for (const auto& [key, caps] : map)
    if (key.model_id == model_id) return caps;
  return {};
}

CapabilitiesCacheInfo capabilities_cache_info(const CapabilitiesCache& cache) {
  finish_pending_load(cache);
  std::shared_lock lock(cache.info_mu);
  return cache.info;
}

}  // namespace qm::llm
