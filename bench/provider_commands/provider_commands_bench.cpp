// The two list commands the provider screens call most, at large sizes: `list_all_models`
// over 2,000 models (a tenth of them tombstones) and `list_providers` over 200 providers,
// each with an encrypted key that every call decrypts and masks.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/commands/providers/models.h"
#include "src/commands/providers/providers.h"
#include "src/services/master_key.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/sqlite/db.h"
#include "src/db/schema/schema.h"
#include "src/state/app_state.h"

namespace {

using namespace qm;

struct Fixture {
  std::filesystem::path folder;
  state::AppState st;

  Fixture() {
    // The in-process key store stands in for the OS one, so keys are encrypted as in use.
    setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    services::init_encryption_key();
    if (!services::keychain_available()) std::abort();
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-provbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    folder = tmpl;
    st.db.main = db::Pool::open((folder / "data.db").string());
    db::schema::run_migrations(*st.db.main->acquire());

    auto conn = st.db.main->acquire();
    db::Transaction tx(*conn);
    for (int p = 0; p < 200; ++p) {
      catalog::CreateProviderRequest pr;
      pr.name = "Provider " + std::to_string(p);
      pr.provider_type = "custom";
      pr.api_key = "sk-bench-" + std::string(40, static_cast<char>('a' + p % 26)) + std::to_string(p);
      pr.base_url = "https://example.invalid/v1";
      auto provider = catalog::create_provider_record(*conn, pr);
      for (int m = 0; m < 10; ++m) {
        catalog::CreateModelRequest mr;
        mr.name = "Model " + std::to_string(m);
        mr.provider_id = provider.id;
        mr.model_id = "model-" + std::to_string(m);
        mr.description = "A model for the benchmark";
        auto model = catalog::create_or_restore_model(*conn, mr);
        if (m == 9) catalog::soft_delete_model(*conn, model.id);
      }
    }
    tx.commit();
  }
  ~Fixture() {
    st.db.main.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The command's typed function and the JSON answer the bridge would send.
void BM_ListAllModels(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto models = commands::providers::list_all_models(f.st);
    if (models.size() != 2000) state.SkipWithError("wrong count");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& m : models) out.push_back(m.to_json());
    benchmark::DoNotOptimize(out.dump());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ListAllModels)->Unit(benchmark::kMillisecond);

// The read alone, to tell the store's share from the JSON answer's.
void BM_ListAllModelsReadOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto models = commands::providers::list_all_models(f.st);
    benchmark::DoNotOptimize(models);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ListAllModelsReadOnly)->Unit(benchmark::kMillisecond);

void BM_ListProviders(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto providers = commands::providers::list_providers(f.st);
    if (providers.size() != 200 || !providers.front().api_key) state.SkipWithError("keys not read back");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& p : providers) out.push_back(p.to_json());
    benchmark::DoNotOptimize(out.dump());
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ListProviders)->Unit(benchmark::kMillisecond);

}  // namespace
