#include "src/app/setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/bash/sandbox/backend.h"
#include "platform/process/stream_files.h"
#include "platform/runtime/jobs.h"
#include "src/blob_sync/attachment_gc.h"
#include "src/app/ollama_seed_probe.h"
#include "src/app/pruning.h"
#include "src/mcp/manager.h"
#include "src/mcp/refresh.h"
#include "src/mcp/tool_files.h"
#include "src/services/log_settings.h"
#include "src/services/logger.h"
#include "src/services/storage.h"
#include "src/services/utf8_check.h"
#include "src/db/catalog/settings.h"
#include "src/db/conversations/fts.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/key_repair.h"
#include "src/db/sqlite/startup_steps.h"
#include "src/db/seed/seed.h"
#include "src/llm/capabilities.h"
#include "src/sync/paths.h"
#include "src/sync_scheduler/start.h"

namespace qm::app {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void die(const SetupDeps& deps, int status, const std::string& message) {
  if (deps.fatal) deps.fatal(status, message);
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

services::SettingReader settings_of(const state::DbPools& pools) {
  return [pool = pools.main](std::string_view key)
             -> std::expected<std::optional<std::string>, std::string> {
    if (!pool) return std::unexpected(std::string("database not open"));
    try {
      return catalog::read_setting(*pool->acquire(), std::string(key));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
}

// Emits to the window through the application handle; a handle that has gone, or a name the
// shell refuses, drops the event without a report.
EventSink ui_event_emitter(
    const std::shared_ptr<AppHandle>& app) {
  return [weak = std::weak_ptr<AppHandle>(app)](std::string_view event, std::string payload) {
    if (auto a = weak.lock()) a->emit(event, std::move(payload));
  };
}

// Runs a step that reports failure by throwing; the error value is its message.
template <class F>
auto guarded(F&& f) -> Result<decltype(f())> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

Result<fs::path> resolve_resource_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot locate the program: " + ec.message());
  return exe.parent_path() / "resources";
}

SetupDeps default_setup_deps() {
  SetupDeps d;
  d.resolve_app_data_dir = [] { return services::resolve_app_data_dir(); };
  d.output_files = [] { return proc::standard_stream_files(); };
  d.init_logger = [](const fs::path& logs) { return log::init_logger(logs); };
  d.init_attachment_dirs = [] { return services::init_attachment_dirs(); };
  d.get_tool_outputs_dir = [] { return services::get_tool_outputs_dir(); };
  d.get_attachments_dir = [] { return services::get_attachments_dir(); };
  d.init_database = [](const std::string& path) -> Result<state::DbPools> {
    return guarded([&] { return db::init_database(path); });
  };
  d.seed_default_data = [](const state::DbPools& p) -> Result<void> {
    return guarded([&] { seed::seed_default_data(*p.main->acquire(), ollama_seed_probe()); });
  };
  d.backfill_fts_index_once = [](const state::DbPools& p) -> Result<void> {
    return guarded([&] { db::backfill_fts_index_once(*p.main->acquire()); });
  };
  d.sweep_translation_scratch = [](const state::DbPools& p) -> Result<std::size_t> {
    return guarded([&] { return static_cast<std::size_t>(db::sweep_translation_scratch(*p.main->acquire())); });
  };
  d.repair_master_key_ciphertexts = [](const state::DbPools& p) -> Result<std::size_t> {
    return guarded([&] {
      // The reader-service key first: the stored-secret pass retires the previous master key,
      // after which a value still under it could no longer be read.
      auto main = p.main->acquire();
      auto settings = catalog::repair_secret_settings(*main);
      return static_cast<std::size_t>(settings + db::repair_master_key_ciphertexts(*main));
    });
  };
  d.apply_stored_log_level = [](const state::DbPools& p) {
    services::apply_stored_log_level(settings_of(p));
  };
  d.apply_stored_log_cap = [](const state::DbPools& p, const fs::path& app_data) {
    services::apply_stored_log_cap(settings_of(p), app_data);
  };
  d.resolve_resource_dir = [] { return resolve_resource_dir(); };
  // The catalogue parse is the slowest step of a start, and nothing reads the capabilities
  // before the first command or chat turn: the snapshot is read by a job of its own while the
  // program starts serving, and a lookup that comes before it is done waits for it.
  d.load_capabilities_snapshot = [](const fs::path& persisted, const fs::path& bundled) {
    auto cache = llm::defer_startup_capabilities(persisted, bundled);
    rt::app_jobs().spawn([cache](const rt::CancellationToken&) { llm::finish_pending_load(*cache); },
                         "qm-capabilities");
    return cache;
  };
  d.resolve_app_cache_dir = [] { return services::resolve_app_cache_dir(); };
  d.resolve_app_local_data_dir = [] { return services::resolve_app_local_data_dir(); };
  d.spawn_tool_output_pruning = [](const fs::path& dir) { spawn_tool_output_pruning(dir); };
  d.spawn_file_history_pruning = [](const fs::path& dir) { spawn_file_history_pruning(dir); };
  // The attachment collector runs once per start, beside the rest; nothing waits for it.
  d.spawn_attachment_gc = [](const fs::path& attachments, const state::DbPools& pools) {
    rt::app_jobs().spawn(
        [pool = pools.main, attachments](const rt::CancellationToken& token) {
          blob_sync::run_attachment_gc(*pool, attachments, token.stop_token());
        },
        "qm-attachment-gc");
  };
  d.spawn_log_trimming = [](std::shared_ptr<AppHandle>, const state::DbPools& pools) {
    rt::app_jobs().spawn(
        [reader = settings_of(pools)](const rt::CancellationToken& token) {
          services::trim_logs_periodically(reader, [] { return services::resolve_app_data_dir(); },
                                       token.stop_token());
        },
        "qm-log-trim");
  };
  // The sync scheduler's task; where the paths cannot be resolved it still runs, and its
  // passes find no engine.
  d.start_sync_scheduler = [](std::shared_ptr<AppHandle> app, const state::AppState& st) {
    auto paths = sync::resolve_sync_paths();
    return sync_scheduler::start_sync_scheduler(paths ? *paths : sync::SyncPaths{}, std::move(app),
                                                st.sync_engine, st.db.main);
  };
  // CALL SITE for the shell tool's idle-session sweeper (every 300 s).
  d.spawn_bash_sweeper = [](const state::AppState& st) {
    if (st.bash_sessions) st.bash_sessions->start_idle_sweeper(rt::app_jobs());
  };
  // The trial runs the sandbox program once, tens of milliseconds that the first turn with the
  // shell would otherwise wait for; its answer is kept for the process.
  d.spawn_sandbox_probe = [] {
    rt::app_jobs().spawn([](const rt::CancellationToken&) { (void)sandbox::detect_sandbox_backend(); },
                         "qm-sandbox-probe");
  };
  return d;
}

namespace {

void step(const SetupDeps& deps, std::string_view name) {
  if (deps.trace) deps.trace(name);
}

// The application's data folder, made and fenced off from the model's tools, with logging
// started in it and the folders of stored files ready. Returns the folder.
fs::path prepare_app_data(const std::shared_ptr<AppHandle>& app, const SetupDeps& deps) {
  step(deps, "store_app_handle");
  state::store_app_handle(app);

  step(deps, "app_data_dir");
  auto app_data = deps.resolve_app_data_dir();
  if (!app_data) die(deps, 101, "FATAL: Failed to get app data directory: " + app_data.error());

  step(deps, "create_app_data_dir");
  std::error_code ec;
  fs::create_directories(*app_data, ec);
  if (ec || !fs::is_directory(*app_data))
    die(deps, 101,
        "FATAL: Failed to create app data directory: " +
            (ec ? ec.message() : std::string("not a directory")));

  step(deps, "permission_file_paths");
  state::init_permission_file_paths(*app_data);
  // The application's own data is off limits to the model's tools (the skills folder excepted),
  // for the file tools' checks and the shell sandbox alike.
  step(deps, "protected_roots");
  permission::register_protected_app_root(*app_data);
  permission::register_exempt_app_root(*app_data / "skills");
  // The bridge's address line carries its token: a file that standard output (or standard
  // error) was redirected into is the application's own data too, or a confined command could
  // read the token there and drive the program through the bridge.
  if (deps.output_files)
    for (const auto& file : deps.output_files()) permission::register_protected_app_root(file);

  step(deps, "init_logger");
  if (auto r = deps.init_logger(*app_data / "logs"); !r) {
    // The logger is what failed, so its record can only go to standard error.
    die(deps, 1, "FATAL: Failed to initialize logger: " + r.error());
  }
  log::info(log::kAppTarget, "Application starting");

  step(deps, "storage_dirs");
  if (auto r = deps.init_attachment_dirs(); !r)
    log::warn(log::kAppTarget, "Failed to initialize storage directories: {}", r.error());

  if (auto tool_outputs = deps.get_tool_outputs_dir()) {
    permission::register_protected_app_root(*tool_outputs);
    step(deps, "tool_outputs_pruning");
    deps.spawn_tool_output_pruning(*tool_outputs);
  }
  return *app_data;
}

// The database opened, seeded and brought up to date; each step runs to completion, in order,
// on this thread. The stored log settings apply once it can be read.
state::DbPools prepare_database(const SetupDeps& deps, const fs::path& app_data) {
  step(deps, "database_path");
  fs::path db_path = app_data / "data.db";
  log::info(log::kAppTarget, "Database path: {}", db_path.string());
  std::string db_path_text = db_path.string();
  if (!services::check_utf8(db_path_text)) die(deps, 101, "FATAL: Invalid database path");

  step(deps, "init_database");
  auto pools = deps.init_database(db_path_text);
  if (!pools) die(deps, 101, "FATAL: Failed to initialize database: " + pools.error());
  log::info(log::kAppTarget, "Database initialized successfully");

  step(deps, "seed_default_data");
  if (auto r = deps.seed_default_data(*pools); !r)
    die(deps, 101, "FATAL: Failed to seed database: " + r.error());
  log::info(log::kAppTarget, "Database seeded with default data");

  step(deps, "backfill_fts");
  if (auto r = deps.backfill_fts_index_once(*pools); !r)
    die(deps, 101, "FATAL: Failed to backfill FTS search index: " + r.error());

  step(deps, "sweep_translation_scratch");
  if (auto r = deps.sweep_translation_scratch(*pools); !r)
    log::warn(log::kAppTarget, "Translation scratch sweep failed: {}", r.error());
  else if (*r > 0)
    log::info(log::kAppTarget, "Removed {} leftover translation scratch conversation(s)", *r);

  step(deps, "repair_master_key");
  if (auto r = deps.repair_master_key_ciphertexts(*pools); !r)
    log::warn(log::kAppTarget, "Master-key ciphertext repair failed (will retry next launch): {}",
              r.error());
  else if (*r > 0)
    log::info(log::kAppTarget, "Re-encrypted {} row(s) under the adopted master key", *r);

  step(deps, "stored_log_level");
  deps.apply_stored_log_level(*pools);
  step(deps, "stored_log_cap");
  deps.apply_stored_log_cap(*pools, app_data);
  return std::move(*pools);
}

void start_background_work(const std::shared_ptr<AppHandle>& app, const SetupDeps& deps,
                           const fs::path& app_data, const state::DbPools& pools) {
  step(deps, "file_history_pruning");
  deps.spawn_file_history_pruning(app_data / "file-history");

  if (auto attachments = deps.get_attachments_dir()) {
    step(deps, "attachment_gc");
    deps.spawn_attachment_gc(*attachments, pools);
  }
  step(deps, "log_trimming");
  deps.spawn_log_trimming(app, pools);
}

// The model capabilities (read by a job of their own) and the sync staging folder.
std::shared_ptr<state::CapabilitiesCache> prepare_capabilities_and_staging(const SetupDeps& deps,
                                                                           const fs::path& app_data) {
  step(deps, "capabilities");
  auto resources = deps.resolve_resource_dir();
  if (!resources)
    die(deps, 101, "FATAL: Failed to resolve bundled models_dev.json path: " + resources.error());
  auto capabilities = deps.load_capabilities_snapshot(app_data / "models_dev.json",
                                                      *resources / "models_dev.json");

  step(deps, "app_cache_dir");
  auto cache = deps.resolve_app_cache_dir();
  if (!cache) die(deps, 101, "FATAL: Failed to get app cache directory: " + cache.error());
  step(deps, "staging_dir");
  std::error_code ec;
  // A failure is ignored: the sync commands make the folder again before they use it.
  if (auto local = deps.resolve_app_local_data_dir()) fs::create_directories(*local / "sync-stage", ec);
  return capabilities;
}

// The shared state and the managed values the commands find on the handle.
void register_state(const std::shared_ptr<AppHandle>& app, const SetupDeps& deps, state::DbPools pools,
                    std::shared_ptr<state::CapabilitiesCache> capabilities) {
  step(deps, "app_state");
  auto st = std::make_shared<state::AppState>();
  st->sync_engine = std::make_shared<state::SyncEngineSlot>();
  st->active_generations = std::make_shared<state::ActiveGenerations>();
  st->mcp_manager = std::make_shared<state::McpManager>();
  st->pending_oauth_flows = std::make_shared<state::PendingOAuthFlows>();
  st->bash_sessions = std::make_shared<state::BashSessionManager>();
  st->pending_permissions = std::make_shared<state::PendingPermissions>();
  st->session_grants = std::make_shared<state::SessionGrants>();
  st->capabilities = capabilities ? std::move(capabilities) : std::make_shared<state::CapabilitiesCache>();
  st->db = std::move(pools);
  if (st->db.local) {
    st->turn_records = std::make_shared<state::TurnRecords>(st->db.local);
    st->active_generations->keep_failures_in(st->turn_records);
  }

  step(deps, "register:sync_scheduler");
  app->managed.manage(deps.start_sync_scheduler(app, *st));

  step(deps, "tool_row_store");
  st->mcp_manager->install_tool_row_store(mcp::make_tool_row_store(st->db.main));

  step(deps, "register:elicitation_broker");
  auto elicitation = std::make_shared<state::ElicitationBroker>(ui_event_emitter(app));
  {
    std::unique_lock lock(st->mcp_manager->elicitation_mu);
    st->mcp_manager->elicitation_handler = elicitation;
  }
  app->managed.manage(elicitation);

  step(deps, "register:ask_user_broker");
  auto ask_user = std::make_shared<state::AskUserBroker>(ui_event_emitter(app));
  st->ask_user_broker = ask_user;
  app->managed.manage(ask_user);

  // A server's changed tool list rewrites its definition files and tells the interface.
  step(deps, "tools_changed_hook");
  st->mcp_manager->set_tool_list_listener(mcp::make_definitions_listener(
      [] {
        auto local = services::resolve_app_local_data_dir();
        return mcp::mcp_tools_dir(local ? std::optional<fs::path>(*local) : std::nullopt);
      },
      ui_event_emitter(app)));

  step(deps, "register:app_state");
  app->managed.manage(st);

  step(deps, "bash_sweeper");
  deps.spawn_bash_sweeper(*st);
  if (deps.spawn_sandbox_probe) deps.spawn_sandbox_probe();
}

}  // namespace

void setup_app(const std::shared_ptr<AppHandle>& app, const SetupDeps& deps) {
  const fs::path app_data = prepare_app_data(app, deps);
  state::DbPools pools = prepare_database(deps, app_data);
  start_background_work(app, deps, app_data, pools);
  auto capabilities = prepare_capabilities_and_staging(deps, app_data);
  register_state(app, deps, std::move(pools), std::move(capabilities));
}

}  // namespace qm::app
