#pragma once
// The set-up hook: one strict sequence that makes the folders, starts logging, brings the
// databases into service, starts the background work and registers the four managed values
// (sync scheduler handle, elicitation broker, ask-user broker, AppState) before the first
// command runs. It runs on a set-up job, never on the main thread (see startup.h). A fatal
// step ends the process inside the hook.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/state/app_state.h"
#include "src/state/managed.h"

namespace qm::app {

template <class T>
using Result = std::expected<T, std::string>;

// The operations the hook calls, so that each can be observed or replaced in tests. The
// defaults are the real operations of their subsystems.
struct SetupDeps {
  std::function<Result<std::filesystem::path>()> resolve_app_data_dir;
  // The files standard output and standard error go to, when redirected into files: the
  // headless bridge prints its token there.
  std::function<std::vector<std::filesystem::path>()> output_files;
  std::function<Result<void>(const std::filesystem::path& logs_dir)> init_logger;
  std::function<Result<void>()> init_attachment_dirs;
  std::function<std::optional<std::filesystem::path>()> get_tool_outputs_dir;
  std::function<Result<std::filesystem::path>()> get_attachments_dir;
  std::function<Result<state::DbPools>(const std::string& db_path)> init_database;
  std::function<Result<void>(const state::DbPools&)> seed_default_data;
  std::function<Result<void>(const state::DbPools&)> backfill_fts_index_once;
  std::function<Result<std::size_t>(const state::DbPools&)> sweep_translation_scratch;
  std::function<Result<std::size_t>(const state::DbPools&)> repair_master_key_ciphertexts;
  std::function<void(const state::DbPools&)> apply_stored_log_level;
  std::function<void(const state::DbPools&, const std::filesystem::path& app_data_dir)>
      apply_stored_log_cap;
  std::function<Result<std::filesystem::path>()> resolve_resource_dir;
  std::function<std::shared_ptr<state::CapabilitiesCache>(const std::filesystem::path& persisted,
                                                          const std::filesystem::path& bundled)>
      load_capabilities_snapshot;
  std::function<Result<std::filesystem::path>()> resolve_app_cache_dir;
  // Where sync stages snapshots: "sync-stage" in the machine-local application-data folder.
  std::function<Result<std::filesystem::path>()> resolve_app_local_data_dir;
  // Long-lived work started by the hook as jobs of the application's group (rt::app_jobs()),
  // which exit cancels and waits for.
  std::function<void(const std::filesystem::path& tool_outputs_dir)> spawn_tool_output_pruning;
  std::function<void(const std::filesystem::path& file_history_dir)> spawn_file_history_pruning;
  std::function<void(const std::filesystem::path& attachments_dir, const state::DbPools&)>
      spawn_attachment_gc;
  std::function<void(std::shared_ptr<AppHandle>, const state::DbPools&)> spawn_log_trimming;
  std::function<std::shared_ptr<state::SyncSchedulerHandle>(std::shared_ptr<AppHandle>,
                                                            const state::AppState&)>
      start_sync_scheduler;
  std::function<void(const state::AppState&)> spawn_bash_sweeper;
  // Finds and tries the shell's sandbox program as a job, so that the first turn does not wait
  // for that trial (empty: the first turn does it).
  std::function<void()> spawn_sandbox_probe;

  // Ends the process: writes `message` to standard error and exits with `status`.
  std::function<void(int status, const std::string& message)> fatal;
  // Observes each step by name, in order (empty: nothing).
  std::function<void(std::string_view step)> trace;
};

SetupDeps default_setup_deps();

void setup_app(const std::shared_ptr<AppHandle>& app, const SetupDeps& deps);

// "resources/models_dev.json" lives beside the program: <exe folder>/resources.
Result<std::filesystem::path> resolve_resource_dir();

}  // namespace qm::app
