// Capability lookups over the bundled catalogue: 10,000 model ids per iteration, by kind of
// match (direct key, "vendor/model" split, walk over every entry, no match at all).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/llm/capabilities.h"

namespace {

using namespace qm::llm;

struct Query {
  std::string provider;
  std::string model;
};

std::shared_ptr<CapabilitiesCache> bundled() {
  static auto cache = [] {
    auto loaded = load_catalog_file(std::filesystem::path(QM_BINARY_DIR) / "resources" / "models_dev.json",
                                    CapabilitySource::Bundled);
    if (!loaded) throw std::runtime_error(loaded.error());
    return *loaded;
  }();
  return cache;
}

enum Kind { Direct, VendorSplit, Walk, Miss };

std::vector<Query> queries(Kind kind) {
  std::vector<Query> keys;
  {
    auto cache = bundled();
    for (const auto& [key, caps] : cache->entries) keys.push_back({key.provider_id, key.model_id});
  }
  std::vector<Query> out;
  for (std::size_t i = 0; out.size() < 10000; ++i) {
    const Query& k = keys[i % keys.size()];
    switch (kind) {
      case Direct: out.push_back(k); break;
      case VendorSplit: out.push_back({"openrouter-like", k.provider + "/" + k.model}); break;
      case Walk: out.push_back({"unlisted-provider", k.model}); break;
      case Miss: out.push_back({"unlisted-provider", k.model + "-unknown-" + std::to_string(i)}); break;
    }
  }
  return out;
}

void BM_Lookup10k(benchmark::State& state) {
  auto cache = bundled();
  const auto qs = queries(static_cast<Kind>(state.range(0)));
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& q : qs) found += lookup_model_capabilities(*cache, q.provider, q.model).supports_tool_use.has_value();
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = static_cast<double>(capabilities_cache_info(*cache).entry_count);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(qs.size()));
}
BENCHMARK(BM_Lookup10k)->Arg(Direct)->Arg(VendorSplit)->Arg(Walk)->Arg(Miss)->Unit(benchmark::kMillisecond);

// The catalogue read as the program reads it (Arg 0), beside the full reader alone (Arg 1),
// which is what the program falls back to and what it read with before.
void BM_ParseBundledCatalogue(benchmark::State& state) {
  std::ifstream in(std::filesystem::path(QM_BINARY_DIR) / "resources" / "models_dev.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool full = state.range(0) == 1;
  for (auto _ : state) {
    auto index = full ? parse_capabilities_catalog_fully(text) : parse_capabilities_catalog(text);
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseBundledCatalogue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
