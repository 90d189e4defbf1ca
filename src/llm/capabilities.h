#pragma once
// What a model can do, from the public model catalogue: the catalogue parse into an index
// keyed by (catalogue provider id, model id), the shared cache that AppState holds, its
// start-up load from the persisted or the bundled snapshot, the refresh from a download, and
// the lookup by configured provider type and model id.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace qm::llm {

// One model's capabilities. Absent means the catalogue does not say; callers keep absent
// apart from false and from zero.
struct ModelCapabilities {
  std::optional<bool> supports_tool_use;
  std::optional<bool> supports_vision;
  std::optional<bool> supports_image_generation;
  std::optional<bool> supports_reasoning;
  std::optional<std::int64_t> max_context_length;
  std::optional<std::int64_t> max_output_length;

  bool operator==(const ModelCapabilities&) const = default;
  // The six fields in order, null for absent.
  nlohmann::ordered_json to_json() const;
};

struct CapabilityKey {
  std::string provider_id;
  std::string model_id;
};

struct CapabilityKeyView {
  std::string_view provider_id;
  std::string_view model_id;
};

// Byte-exact keys; the hash is seeded once per process at random, so the walk order of the
// map is not something any caller can come to rely on.
struct CapabilityKeyHash {
  using is_transparent = void;
  std::size_t operator()(const CapabilityKey& k) const noexcept { return (*this)(CapabilityKeyView{k.provider_id, k.model_id}); }
  std::size_t operator()(const CapabilityKeyView& k) const noexcept;
};
struct CapabilityKeyEq {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.provider_id) == std::string_view(b.provider_id) &&
           std::string_view(a.model_id) == std::string_view(b.model_id);
  }
};

using CapabilityMap = std::unordered_map<CapabilityKey, ModelCapabilities, CapabilityKeyHash, CapabilityKeyEq>;
// A model id to the entry of the first key in the map's walk order that carries it, for the
// look-up of a model under any provider. It points into the map it was built from, whose nodes
// stay where they are when the map is swapped.
using CapabilityModelIndex = std::unordered_map<std::string_view, const ModelCapabilities*>;

struct CapabilityIndex {
  CapabilityMap entries;
  std::optional<std::string> last_updated;  // the greatest entry date, compared byte by byte
};

enum class CapabilitySource { Bundled, ModelsDev, None };
// "bundled", "models_dev", "none".
std::string_view to_string(CapabilitySource source);

struct CapabilitiesCacheInfo {
  std::uint64_t entry_count = 0;
  std::optional<std::string> last_updated;
  CapabilitySource source = CapabilitySource::None;

  bool operator==(const CapabilitiesCacheInfo&) const = default;
  nlohmann::ordered_json to_json() const;
};

// The model-capabilities handle of AppState. Two locks, never held together: a lookup reads
// `entries`, the info read takes `info`, an install writes `entries` and then `info`.
struct CapabilitiesCache {
  mutable std::shared_mutex entries_mu;
  CapabilityMap entries;
  CapabilityModelIndex by_model;  // over `entries`, under the same lock
  mutable std::shared_mutex info_mu;
  CapabilitiesCacheInfo info;
  // Held for the whole of a refresh, so that two refreshes never write the persisted file or
  // install their indexes interleaved.
  std::mutex refresh_mu;
  // A start-up snapshot still to be read (see defer_startup_capabilities), or empty. Set before
  // the cache is shared; run once, by whoever needs the entries first.
  std::function<void(CapabilitiesCache&)> pending_load;
  mutable std::once_flag pending_once;
};

// The whole catalogue text into an index; the JSON reader's first fault (with its line and
// column) otherwise. All or nothing.
// The catalogue as published is read by a fast reader that keeps only the fields above; any
// text it does not take (another form, a repeated key, an escape, a fault) goes to the full
// reader, which decides alone.
std::expected<CapabilityIndex, std::string> parse_capabilities_catalog(std::string_view text);
// The full reader alone: what the fast one must agree with on every text it takes.
std::expected<CapabilityIndex, std::string> parse_capabilities_catalog_fully(std::string_view text);

std::shared_ptr<CapabilitiesCache> new_capabilities_cache();

// Replaces the cache's entries and then its info; returns the new entry count.
std::uint64_t install_capability_index(CapabilitiesCache& cache, CapabilityIndex index, CapabilitySource source);

// One catalogue file into a new cache.
std::expected<std::shared_ptr<CapabilitiesCache>, std::string> load_catalog_file(const std::filesystem::path& path,
                                                                                  CapabilitySource source);

// The persisted copy when it is usable, else the bundled one (whose error is returned when
// both fail).
std::expected<std::shared_ptr<CapabilitiesCache>, std::string> load_capabilities_snapshot(
    const std::filesystem::path& persisted_path, const std::filesystem::path& resource_path);

// The start-up load: never fails; an empty cache with a warning when neither file is usable.
std::shared_ptr<CapabilitiesCache> load_startup_capabilities(const std::filesystem::path& persisted_path,
                                                             const std::filesystem::path& resource_path);

// The start-up load of load_startup_capabilities, deferred: the cache comes back empty at once
// and reads the snapshot the first time a lookup, an info read or a refresh needs it (each of
// them waits for that read), or when finish_pending_load runs it earlier. Parsing the
// catalogue costs more than the rest of a start, and nothing reads it before the first
// command or chat turn.
std::shared_ptr<CapabilitiesCache> defer_startup_capabilities(const std::filesystem::path& persisted_path,
                                                              const std::filesystem::path& resource_path);

// Runs the cache's deferred load if it has not run yet, and returns once it has.
void finish_pending_load(const CapabilitiesCache& cache);

// Downloads the catalogue from `url`, and only when the answer is a success status whose body
// parses as a catalogue, writes it over `persisted_path` (through a temporary file renamed
// over it) and installs it. Returns the installed entry count. One refresh at a time per cache.
std::expected<std::uint64_t, std::string> refresh_capabilities_from_url(CapabilitiesCache& cache,
                                                                        const std::string& url,
                                                                        const std::filesystem::path& persisted_path);

// "custom_anthropic" -> "anthropic", "custom_openai" -> "openai", "gemini" -> "google".
std::string_view normalize_provider_type(std::string_view provider_type);

// The record for the pair, trying (provider, model), then the "vendor/model" split of the id,
// then any provider listing the model; all fields absent when nothing lists it.
ModelCapabilities lookup_model_capabilities(const CapabilitiesCache& cache, std::string_view provider_type,
                                            std::string_view model_id);

CapabilitiesCacheInfo capabilities_cache_info(const CapabilitiesCache& cache);

}  // namespace qm::llm
