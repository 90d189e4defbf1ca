// The set-up hook: its order, its fatal stops and the managed values it leaves behind. Every
// outside operation is replaced by a recorder; folders are real temporary ones.
#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/judgment/permission/path_policy.h"
#include "src/app/setup.h"
#include "src/mcp/manager.h"
#include "tests/app/test_support.h"

using namespace qm::app;
namespace fs = std::filesystem;

namespace {

// Runs `setup_app` against a `SetupDeps` whose operations only write a line into a shared list,
// then checks that list, the managed values and the log. `Harness` builds the replacements, and a
// test may overwrite single ones before the call to make a step fail. The fatal hook throws
// `Fatal`, so control leaves `setup_app` at the failing step and the test can read the status and
// message. Lines traced by `setup_app` itself go into the same list as the recorded operations,
// which is what makes their relative order testable.
struct Fatal {
  int status;
  std::string message;
};

// The replacements capture `this`, so a Harness has to stay where it was built: a copy or move
// would leave them writing to the old object.
struct Harness {
  qm::test::TempFolder tmp;
  // Everything in the order it happened, from both `rec` and `trace`; `ops()` picks out the lines
  // the tests compare.
  std::vector<std::string> steps;
  std::shared_ptr<qm::state::SyncSchedulerHandle> scheduler =
      std::make_shared<qm::state::SyncSchedulerHandle>();
  SetupDeps deps;

  Harness() {
    // Copied into the lambdas below, since this local is gone once the constructor returns; the
    // copies still reach `steps` through `this`.
    auto rec = [this](std::string s) { steps.push_back(std::move(s)); };
    deps.trace = [this](std::string_view s) { steps.emplace_back(s); };
    deps.fatal = [](int status, const std::string& m) { throw Fatal{status, m}; };
    deps.resolve_app_data_dir = [this]() -> Result<fs::path> { return tmp.path() / "data"; };
    deps.output_files = [this] { return std::vector<fs::path>{tmp.path() / "bridge.out"}; };
    // Records just the last part of the path, because the temporary folder in front of it differs
    // from run to run.
    deps.init_logger = [rec](const fs::path& logs) -> Result<void> {
      rec("op:init_logger:" + logs.filename().string());
      return {};
    };
    deps.init_attachment_dirs = [rec]() -> Result<void> { rec("op:attachment_dirs"); return {}; };
    deps.get_tool_outputs_dir = [this]() -> std::optional<fs::path> { return tmp.path() / "tool-outputs"; };
    deps.get_attachments_dir = [this]() -> Result<fs::path> { return tmp.path() / "attachments"; };
    // Hands back empty pools. The later steps receive them but are recorders too, so no database
    // is needed.
    deps.init_database = [rec](const std::string& path) -> Result<qm::state::DbPools> {
      rec("op:init_database:" + fs::path(path).filename().string());
      return qm::state::DbPools{};
    };
    deps.seed_default_data = [rec](const qm::state::DbPools&) -> Result<void> { rec("op:seed"); return {}; };
    deps.backfill_fts_index_once = [rec](const qm::state::DbPools&) -> Result<void> { rec("op:backfill"); return {}; };
    deps.sweep_translation_scratch = [rec](const qm::state::DbPools&) -> Result<std::size_t> { rec("op:sweep"); return 0; };
    deps.repair_master_key_ciphertexts = [rec](const qm::state::DbPools&) -> Result<std::size_t> { rec("op:repair"); return 0; };
    deps.apply_stored_log_level = [rec](const qm::state::DbPools&) { rec("op:log_level"); };
    deps.apply_stored_log_cap = [rec](const qm::state::DbPools&, const fs::path&) { rec("op:log_cap"); };
    deps.resolve_resource_dir = [this]() -> Result<fs::path> { return tmp.path() / "resources"; };
    // The persisted file is recorded by its name and the bundled one by its folder, which shows
    // that the two arguments come from different places and were not swapped.
    deps.load_capabilities_snapshot = [rec](const fs::path& persisted, const fs::path& bundled) {
      rec("op:capabilities:" + persisted.filename().string() + ":" +
          bundled.parent_path().filename().string());
      return std::make_shared<qm::state::CapabilitiesCache>();
    };
    deps.resolve_app_cache_dir = [this]() -> Result<fs::path> { return tmp.path() / "cache"; };
    deps.resolve_app_local_data_dir = [this]() -> Result<fs::path> { return tmp.path() / "local"; };
    deps.spawn_tool_output_pruning = [rec](const fs::path&) { rec("op:prune_tool_outputs"); };
    deps.spawn_file_history_pruning = [rec](const fs::path& p) { rec("op:prune_history:" + p.filename().string()); };
    deps.spawn_attachment_gc = [rec](const fs::path&, const qm::state::DbPools&) { rec("op:attachment_gc"); };
    deps.spawn_log_trimming = [rec](std::shared_ptr<qm::AppHandle>, const qm::state::DbPools&) { rec("op:log_trimming"); };
    // Adds ":late" when the application state is already managed at this point. The expected list
    // has the plain name, so the scheduler must start before the state is registered.
    deps.start_sync_scheduler = [this, rec](std::shared_ptr<qm::AppHandle> app, const qm::state::AppState&) {
      rec(std::string("op:sync_scheduler") + (app->managed.try_get<qm::state::AppState>() ? ":late" : ""));
      return scheduler;
    };
    // Would add ":no-sessions" if the sweeper were started on a state without its bash sessions;
    // the plain name in the expected list rules that out.
    deps.spawn_bash_sweeper = [rec](const qm::state::AppState& st) {
      rec(std::string("op:bash_sweeper") + (st.bash_sessions ? "" : ":no-sessions"));
    };
    deps.spawn_sandbox_probe = [rec] { rec("op:sandbox_probe"); };
  }

  // Keeps the recorded operations and the "register:" lines and drops other trace text, so a new
  // trace message with another prefix does not break the order test.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& s : steps)
      if (s.starts_with("op:") || s.starts_with("register:")) out.push_back(s);
    return out;
  }
};

}  // namespace

TEST(SetupHook, RunsEveryStepInOrder) {
  Harness h;
  auto app = std::make_shared<qm::AppHandle>();
  setup_app(app, h.deps);
  // Compared as a whole, so a step that is added, dropped or moved fails the test. A deliberate
  // change to the set-up order has to be made here as well.
  const std::vector<std::string> expected = {
      "op:init_logger:logs", "op:attachment_dirs", "op:prune_tool_outputs",
      "op:init_database:data.db", "op:seed", "op:backfill", "op:sweep", "op:repair",
      "op:log_level", "op:log_cap", "op:prune_history:file-history", "op:attachment_gc",
      "op:log_trimming", "op:capabilities:models_dev.json:resources", "register:sync_scheduler",
      "op:sync_scheduler", "register:elicitation_broker", "register:ask_user_broker",
      "register:app_state", "op:bash_sweeper", "op:sandbox_probe"};
  EXPECT_EQ(h.ops(), expected);
  // The replaced operations create no folders, so this one was made by `setup_app` itself.
  EXPECT_TRUE(fs::is_directory(h.tmp.path() / "data"));
  // The file the bridge's address line went to is the application's own data, like its folder.
  const auto policy = qm::permission::load_path_policy();
  for (const auto& own : {h.tmp.path() / "data", h.tmp.path() / "bridge.out"})
    EXPECT_NE(std::find(policy.protected_roots.begin(), policy.protected_roots.end(), own), policy.protected_roots.end())
        << own;
  EXPECT_TRUE(qm::permission::read_block_reason(h.tmp.path() / "bridge.out").has_value());
  // The staging folder belongs under the local data folder; the cache folder is resolved during
  // set-up too, but must not receive it.
  EXPECT_TRUE(fs::is_directory(h.tmp.path() / "local/sync-stage"));
  EXPECT_FALSE(fs::exists(h.tmp.path() / "cache/sync-stage"));

  auto st = app->managed.try_get<qm::state::AppState>();
  ASSERT_TRUE(st);
  // The members have different pointer types; as `const void*` they fit in one list and one check.
  for (const void* p : {static_cast<const void*>(st->active_generations.get()), static_cast<const void*>(st->mcp_manager.get()),
                        static_cast<const void*>(st->pending_oauth_flows.get()), static_cast<const void*>(st->bash_sessions.get()),
                        static_cast<const void*>(st->capabilities.get()), static_cast<const void*>(st->sync_engine.get()),
                        static_cast<const void*>(st->pending_permissions.get()), static_cast<const void*>(st->session_grants.get())})
    EXPECT_NE(p, nullptr);
  // Compares the pointers: the managed handle is the very one the start operation returned, not a
  // second one.
  EXPECT_EQ(app->managed.try_get<qm::state::SyncSchedulerHandle>(), h.scheduler);
  auto broker = app->managed.try_get<qm::state::ElicitationBroker>();
  ASSERT_TRUE(broker);
  EXPECT_EQ(st->mcp_manager->elicitation_handler.get(), broker.get())
      << "the manager's elicitation handler is the managed broker";
  EXPECT_TRUE(app->managed.try_get<qm::state::AskUserBroker>());
  // The MCP manager reads rows through the store over the synced database, and a changed tool
  // list reaches the definition files through the listener.
  EXPECT_TRUE(st->mcp_manager->tool_row_store());
  EXPECT_TRUE(st->mcp_manager->tool_list_listener());
}

// Each case makes one operation fail on a fresh Harness. The failing replacement records nothing,
// so the last line in the list is the step before it: when seeding fails, that is
// "op:init_database:data.db".
TEST(SetupHook, FatalStepsStopWithTheirStatusAndText) {
  struct Case {
    const char* name;
    std::function<void(SetupDeps&)> break_it;
    int status;
    std::string message;
    // Null for the two earliest failures, where no operation after the logger may have run.
    const char* last_op;  // the last operation that ran
  };
  const Case cases[] = {
      {"app data", [](SetupDeps& d) { d.resolve_app_data_dir = []() -> Result<fs::path> { return std::unexpected(std::string("no home")); }; },
       101, "FATAL: Failed to get app data directory: no home", nullptr},
      {"logger", [](SetupDeps& d) { d.init_logger = [](const fs::path&) -> Result<void> { return std::unexpected(std::string("logs is a file")); }; },
       1, "FATAL: Failed to initialize logger: logs is a file", nullptr},
      {"database", [](SetupDeps& d) { d.init_database = [](const std::string&) -> Result<qm::state::DbPools> { return std::unexpected(std::string("disk I/O error")); }; },
       101, "FATAL: Failed to initialize database: disk I/O error", "op:prune_tool_outputs"},
      {"seed", [](SetupDeps& d) { d.seed_default_data = [](const qm::state::DbPools&) -> Result<void> { return std::unexpected(std::string("constraint")); }; },
       101, "FATAL: Failed to seed database: constraint", "op:init_database:data.db"},
      {"backfill", [](SetupDeps& d) { d.backfill_fts_index_once = [](const qm::state::DbPools&) -> Result<void> { return std::unexpected(std::string("fts")); }; },
       101, "FATAL: Failed to backfill FTS search index: fts", "op:seed"},
      {"resources", [](SetupDeps& d) { d.resolve_resource_dir = []() -> Result<fs::path> { return std::unexpected(std::string("no exe")); }; },
       101, "FATAL: Failed to resolve bundled models_dev.json path: no exe", "op:log_trimming"},
      {"cache", [](SetupDeps& d) { d.resolve_app_cache_dir = []() -> Result<fs::path> { return std::unexpected(std::string("no cache")); }; },
       101, "FATAL: Failed to get app cache directory: no cache", "op:capabilities:models_dev.json:resources"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Has to come before `setup_app`, which is given the changed `deps`.
    c.break_it(h.deps);
    auto app = std::make_shared<qm::AppHandle>();
    try {
      setup_app(app, h.deps);
      // Reports without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": set-up went on";
    } catch (const Fatal& f) {
      EXPECT_EQ(f.status, c.status) << c.name;
      EXPECT_EQ(f.message, c.message) << c.name;
    }
    auto ops = h.ops();
    if (c.last_op) {
      // Stops here when nothing was recorded, as `back()` on an empty vector is undefined.
      ASSERT_FALSE(ops.empty()) << c.name;
      EXPECT_EQ(ops.back(), c.last_op) << c.name;
    } else {
      EXPECT_TRUE(ops.empty() || ops.back() == "op:init_logger:logs") << c.name;
    }
    // After a fatal stop the application state must not be managed, whichever step failed.
    EXPECT_FALSE(app->managed.try_get<qm::state::AppState>()) << c.name;
  }
}

TEST(SetupHook, AppDataFolderThatIsAFileIsFatal) {
  Harness h;
  // A regular file takes the path where the data folder should go, so the real folder creation
  // fails without any replaced operation.
  std::ofstream(h.tmp.path() / "data") << "not a folder";
  try {
    setup_app(std::make_shared<qm::AppHandle>(), h.deps);
    FAIL() << "set-up went on";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.status, 101);
    // Checks just the start, since the rest is the reason for the failure and can differ between
    // systems.
    EXPECT_TRUE(f.message.starts_with("FATAL: Failed to create app data directory: ")) << f.message;
  }
}

// Five operations differ from the normal run: three fail, one has no folder to offer and the
// repair reports three rows. Set-up must still reach the end and manage its state.
TEST(SetupHook, SideFailuresOnlyWarn) {
  Harness h;
  h.deps.init_attachment_dirs = []() -> Result<void> { return std::unexpected(std::string("read-only")); };
  h.deps.sweep_translation_scratch = [](const qm::state::DbPools&) -> Result<std::size_t> { return std::unexpected(std::string("locked")); };
  h.deps.repair_master_key_ciphertexts = [](const qm::state::DbPools&) -> Result<std::size_t> { return 3; };
  // With no tool output folder there is nothing to prune, so that step is left out; the failing
  // attachments folder below does the same to the attachment clean-up.
  h.deps.get_tool_outputs_dir = []() -> std::optional<fs::path> { return std::nullopt; };
  h.deps.get_attachments_dir = []() -> Result<fs::path> { return std::unexpected(std::string("no root")); };
  // The log is shared by the whole test process. Its length now marks where this test's text
  // begins, and this call also starts the logger if no earlier test did, so it must come before
  // `setup_app`.
  auto before = qm::test::logged_text();
  auto app = std::make_shared<qm::AppHandle>();
  setup_app(app, h.deps);
  auto logged = qm::test::logged_text().substr(before.size());
  // The state is managed near the end of set-up, so its presence shows that the failures did not
  // stop the run.
  EXPECT_TRUE(app->managed.try_get<qm::state::AppState>());
  auto ops = h.ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "op:prune_tool_outputs"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "op:attachment_gc"), 0);
  EXPECT_NE(logged.find("Failed to initialize storage directories: read-only"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Translation scratch sweep failed: locked"), std::string::npos);
  EXPECT_NE(logged.find("Re-encrypted 3 row(s) under the adopted master key"), std::string::npos);
  EXPECT_NE(logged.find("Database initialized successfully"), std::string::npos);
}
