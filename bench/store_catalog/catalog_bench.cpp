// Catalogue reads at realistic sizes: the model list of 1,000 models over 50 providers, and
// 100 assistants with their tool and skill links (the list, and one load per assistant).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/tools.h"
#include "src/db/sqlite/db.h"
#include "src/db/schema/schema.h"

namespace {

using namespace qm;

// Builds a migrated SQLite database in a temporary folder and times catalogue reads against it.
// The first benchmark to call fixture() pays for the build, before its timed loop starts, and the
// later ones in the process share the same pool and rows. The timed bodies only read, so the row
// counts they check stay valid whatever order they run in. The folder is deleted when the process
// exits normally.
struct Fixture {
  std::filesystem::path folder;
  db::PoolPtr main;
  std::vector<std::string> assistant_ids;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-catbench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer, and
    // folder can be set only after it succeeds.
    if (!mkdtemp(tmpl.data())) std::abort();
    folder = tmpl;
    main = db::Pool::open((folder / "data.db").string());
    db::schema::run_migrations(*main->acquire());

    std::vector<std::string> model_ids;
    for (int p = 0; p < 50; ++p) {
      catalog::CreateProviderRequest pr;
      pr.name = "Provider " + std::to_string(p);
      pr.provider_type = "custom";
      auto provider = catalog::create_provider_record(*main->acquire(), pr);
      // Names and model_id values repeat under each provider, so provider.id is what tells the
      // rows apart: 50 × 20 gives the 1,000 that BM_ListModels1000 expects.
      for (int m = 0; m < 20; ++m) {
        catalog::CreateModelRequest mr;
        mr.name = "Model " + std::to_string(m);
        mr.provider_id = provider.id;
        mr.model_id = "model-" + std::to_string(m);
        mr.description = "A model for the benchmark";
        model_ids.push_back(catalog::create_or_restore_model(*main->acquire(), mr).id);
      }
    }
    std::vector<std::string> tool_ids;
    for (int t = 0; t < 10; ++t)
      tool_ids.push_back(catalog::insert_tool(*main->acquire(), "Tool " + std::to_string(t), "mcp",
                                              std::nullopt, std::nullopt, std::nullopt, true)
                             .id);
    std::vector<std::string> skill_ids;
    for (int s = 0; s < 5; ++s) {
      std::string id = "skill-" + std::to_string(s);
      main->execute("INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES "
                    "(?, ?, 'user', ?, 'x', 'x')",
                    id, id, "/skills/" + id);
      skill_ids.push_back(id);
    }
    for (int a = 0; a < 100; ++a) {
      catalog::CreateAssistantRequest ar;
      ar.name = "Assistant " + std::to_string(a);
      ar.system_prompt = "You are assistant number " + std::to_string(a) + ".";
      // With 100 assistants and 1,000 models the modulo never wraps: assistant 25 gets the sixth
      // model of the second provider.
      ar.model_id = model_ids[static_cast<std::size_t>(a) % model_ids.size()];
      // Link counts vary by assistant: number 7 gets 8 tools and 3 skills, number 9 gets all 10
      // and all 5. That makes 550 tool links and 300 skill links in total.
      ar.tool_ids = std::vector<std::string>(tool_ids.begin(), tool_ids.begin() + 1 + a % 10);
      ar.skill_ids = std::vector<std::string>(skill_ids.begin(), skill_ids.begin() + 1 + a % 5);
      assistant_ids.push_back(catalog::insert_assistant(*main->acquire(), ar).id);
    }
  }
  ~Fixture() {
    // Drop the pool before deleting the folder that holds its database; the error_code overload
    // keeps a failed delete from throwing out of the destructor.
    main.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListModels1000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto models = catalog::load_models(*f.main->acquire());
    if (models.size() != 1000) state.SkipWithError("wrong model count");
    benchmark::DoNotOptimize(models);
  }
}
BENCHMARK(BM_ListModels1000)->Unit(benchmark::kMillisecond);

void BM_ListModels1000AsJson(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Query, JSON conversion and dump are timed together; subtracting BM_ListModels1000 roughly
    // gives the serialising cost.
    auto text = catalog::to_json_array(catalog::load_models(*f.main->acquire())).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListModels1000AsJson)->Unit(benchmark::kMillisecond);

void BM_ListAssistants100(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto list = catalog::list_assistant_records(*f.main->acquire());
    if (list.size() != 100) state.SkipWithError("wrong assistant count");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListAssistants100)->Unit(benchmark::kMillisecond);

void BM_LoadEachOf100Assistants(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // One iteration covers 100 loads, each acquiring its own connection, so divide the reported
    // time by 100 for a single load.
    for (const auto& id : f.assistant_ids) {
      auto a = catalog::load_assistant(*f.main->acquire(), id);
      benchmark::DoNotOptimize(a);
    }
  }
}
BENCHMARK(BM_LoadEachOf100Assistants)->Unit(benchmark::kMillisecond);

}  // namespace
