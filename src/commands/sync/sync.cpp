/*
 * Moves this device between the states of sync and runs passes on request. Onboarding, joining and
 * unlocking share one path: find the paths and the container, obtain a key state, open the engine
 * in the shared slot, save the settings flags, hand a pass to a background job and answer with the
 * fresh setup state. A step that fails throws a CommandError and leaves the steps before it in
 * effect, so their order matters. The two commands that ask for a pass at once run it on the
 * calling thread and answer with its counts.
 */
#include "src/commands/sync/sync.h"

#include <system_error>
#include <variant>

#include "platform/log/log.h"
#include "platform/secrets/registry.h"
#include "platform/runtime/jobs.h"
#include "src/blob_sync/before_sync.h"
#include "src/commands/common.h"
#include "src/db/catalog/histories.h"
#include "src/sync/key_state.h"
#include "src/sync/membership.h"
#include "src/sync/pass.h"
#include "src/sync/settings.h"
#include "src/sync/setup_state.h"
#include "src/sync/slot.h"
#include "src/sync_slot/artifact.h"

namespace qm::commands::sync {

namespace fs = std::filesystem;
namespace qs = qm::sync;

namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::commands::sync";

// Shared ownership of what a pass needs, so that a background job can go on after the Call it was
// built from has ended.
struct PassInputs {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<state::SyncEngineSlot> slot;
  std::shared_ptr<db::Pool> synced;
};

PassInputs pass_inputs(Call& call) {
  auto& st = app_state(call);
  return {call.app().shared_from_this(), st.sync_engine, st.db.main};
}

// The slot is copied first and so stays alive while the callback reads it. A null slot counts as
// no active engine.
ordered_json setup_state_json(state::AppState& st) {
  auto slot = st.sync_engine;
  auto setup = qs::build_sync_setup_state([&slot] { return slot && qs::sync_engine_active(*slot); });
  if (!setup) throw CommandError(setup.error());
  return setup->to_json();
}

qs::SyncPaths paths_or_throw() {
  auto paths = qs::resolve_sync_paths();
  if (!paths) throw CommandError(paths.error());
  return std::move(*paths);
}

// The artifact file alone decides whether a group exists. With the error code overload, a folder
// that cannot be read gives false instead of an exception.
bool group_exists(const fs::path& container) {
  std::error_code ec;
  return fs::is_regular_file(container / qs::kArtifactFileName, ec);
}

// The callback edits the settings in place and returns whether it has changed them; enable_sync
// returns false to leave them alone.
void save_or_throw(const fs::path& app_data_dir, const std::function<bool(qs::SyncSettings&)>& change) {
  auto saved = qs::update_sync_settings(app_data_dir, change);
  if (!saved) throw CommandError(saved.error());
}

// Applied only once the caller holds a key state, which is why needs_unlock can be cleared here.
bool switch_on(qs::SyncSettings& s) {
  s.enabled = true;
  s.onboarded = true;
  s.needs_unlock = false;
  return true;
}

// Rejects with an object, so that the interface can branch on the code. Dumping and parsing turns
// the ordered JSON into the plain kind that CommandError is given.
[[noreturn]] void throw_object(const qs::SyncCommandError& e) {
  ordered_json v;
  v["code"] = e.code;
  v["message"] = e.message;
  throw CommandError(e.message, nlohmann::json::parse(v.dump()));
}

// An error throws. An empty outcome means that sync is off and gives "disabled" with zero counts
// and no prefix. Otherwise the prefix goes before the outcome: "force-published-then-" and "x"
// give "force-published-then-x".
ordered_json sync_now_result(const qs::SyncPassResult& r, std::string_view action_prefix) {
  if (!r) throw CommandError(r.error().message());
  ordered_json out;
  const auto& outcome = *r;
  out["enabled"] = outcome.has_value();
  out["action"] = outcome ? std::string(action_prefix) + outcome->outcome : std::string("disabled");
  out["rows_merged"] = outcome ? outcome->rows_merged : 0;
  out["republished"] = outcome ? outcome->republished : false;
  return out;
}

// A pass that a command starts once it has switched sync on; the command does not wait for it.
// `then_publish` runs one more publication afterwards, whatever the pass gave.
void spawn_background_pass(PassInputs in, std::string name, bool then_publish) {
  // The device has just taken up a key state: whatever blobs the container holds under its
  // files' names were sealed under another key, or by this device before the change.
  blob_sync::reseal_blobs_requested().store(true);
  // Spawned after the reseal flag is raised, so that the job cannot start its pass before the
  // request is visible.
  rt::app_jobs().spawn(
      [in = std::move(in), name, then_publish](const rt::CancellationToken& token) {
        // Nobody waits for this result, so a failure can only be logged.
        auto r = qs::run_sync_pass(*in.app, in.slot, *in.synced, true, token);
        if (!r) log::warn(kTarget, "Post-{} sync pass failed: {}", name, r.error().full());
        // Cancellation is tested here because it may have come while the pass ran.
        if (then_publish && !token.is_cancelled()) qs::await_terminal_publish(in.slot, token);
      },
      "qm-sync-post-" + name);
}

// Onboarding starts a new group and needs no further publication; unlocking and joining take up an
// existing group and ask for one.
void run_post_onboarding_pass(PassInputs in) { spawn_background_pass(std::move(in), "onboarding", false); }
void run_post_unlock_pass(PassInputs in) { spawn_background_pass(std::move(in), "unlock", true); }
void run_post_join_pass(PassInputs in) { spawn_background_pass(std::move(in), "join", true); }

}  // namespace

namespace ipc {

ordered_json get_sync_setup_state(Call& call) { return setup_state_json(app_state(call)); }

// Keeps nothing: a group is made only when a passphrase comes back through
// complete_sync_onboarding.
ordered_json start_sync_onboarding(Call&) {
  ordered_json out;
  out["passphrase"] = sync_crypto::generate_passphrase();
  return out;
}

ordered_json complete_sync_onboarding(Call& call) {
  auto& st = app_state(call);
  const std::string passphrase = catalog::trim_unicode_space(call.arg<std::string>("passphrase"));
  // Registered ahead of the first check that can throw and of any logging in this command.
  log::remember_secret(passphrase);
  // The length is counted in bytes after trimming: 11 ASCII letters are refused and 12 pass, as do
  // 6 letters of two bytes each.
  if (passphrase.size() < 12) throw CommandError("Passphrase is too short");
  const auto paths = paths_or_throw();
  const auto container = qs::resolve_icloud_container();
  if (!container) throw CommandError("No sync target available (iCloud container absent)");
  // Must come before the bootstrap, which would otherwise set up a second group beside the one
  // whose artifact is already there.
  if (group_exists(*container))
    throw CommandError("A synced history already exists on this account — enter its sync passphrase to join instead");
  auto state = qs::bootstrap_sync_group(paths.app_data_dir, passphrase);
  if (!state) throw CommandError("Failed to bootstrap sync encryption: " + state.error().full());
  if (auto opened = qs::open_sync_engine(paths, *st.sync_engine, *container, *state); !opened)
    throw CommandError("Failed to construct the sync engine: " + opened.error().full());
  // Saved only after the engine has opened, so that a failed bootstrap or opening does not reach
  // switch_on.
  save_or_throw(paths.app_data_dir, switch_on);
  log::info(kTarget, "Sync enabled via onboarding ({})", "iCloud container");
  run_post_onboarding_pass(pass_inputs(call));
  return setup_state_json(st);
}

ordered_json decline_sync_onboarding(Call& call) {
  auto& st = app_state(call);
  const auto paths = paths_or_throw();
  // Leaves the onboarded flag and the engine slot untouched; only the enabled flag and the count
  // of refusals change.
  save_or_throw(paths.app_data_dir, [](qs::SyncSettings& s) {
    s.enabled = false;
    ++s.declined_count;
    return true;
  });
  return setup_state_json(st);
}

ordered_json enable_sync(Call& call) {
  auto& st = app_state(call);
  const auto paths = paths_or_throw();
  bool onboarded = true;
  // Testing the flag inside the update ties the check to the same settings that are changed. The
  // captured copy tells the code below why nothing was switched on.
  save_or_throw(paths.app_data_dir, [&onboarded](qs::SyncSettings& s) {
    onboarded = s.onboarded;
    if (!onboarded) return false;
    s.enabled = true;
    return true;
  });
  if (!onboarded) throw CommandError("Complete onboarding first");
  qs::ensure_sync_engine(paths, call.app(), *st.sync_engine);
  return setup_state_json(st);
}

ordered_json disable_sync(Call& call) {
  auto& st = app_state(call);
  const bool delete_cloud = call.arg<bool>("deleteCloudData");
  const auto paths = paths_or_throw();
  // An absent container is not refused here, as it is when joining, but passed on to
  // stop_sync_publishing.
  const auto container = qs::resolve_icloud_container();
  // Emptied under the same hold of the slot as the stop: no pass publishes the deleted snapshot
  // again in between.
  auto stopped = qs::stop_and_clear_sync_engine(*st.sync_engine, [&] {
    return qs::stop_sync_publishing(paths.app_data_dir, container, delete_cloud);
  });
  if (!stopped) throw CommandError("Disable failed: " + stopped.error().full());
  return *stopped;
}

// Joins without asking for a passphrase, which works only if a ready key state can be loaded. The
// other load results become "Passphrase required", and unlock_sync is then the way in.
ordered_json try_join_sync(Call& call) {
  auto& st = app_state(call);
  const auto paths = paths_or_throw();
  const auto container = qs::resolve_icloud_container();
  if (!container) throw CommandError("No sync target available");
  if (!group_exists(*container)) throw CommandError("No existing sync group on this account");
  const qs::SyncSettings settings = qs::load_sync_settings(paths.app_data_dir);
  auto load = qs::load_crypto_state(paths.app_data_dir, *container, settings);
  // Points into `load`, which must therefore live until the engine has been opened.
  const auto* ready = std::get_if<qs::KeyStateReady>(&load);
  if (!ready) throw CommandError("Passphrase required");
  // The key state is stored before the settings say that sync is on, so that a failed save never
  // leaves sync enabled without it.
  if (auto saved = qs::save_crypto_state(paths.app_data_dir, ready->state); !saved) throw CommandError(saved.error());
  save_or_throw(paths.app_data_dir, switch_on);
  if (auto opened = qs::open_sync_engine(paths, *st.sync_engine, *container, ready->state); !opened)
    throw CommandError("Failed to construct the sync engine: " + opened.error().full());
  run_post_join_pass(pass_inputs(call));
  log::info(kTarget, "Joined existing sync group silently (ladder adoption)");
  return setup_state_json(st);
}

// Its own failures are thrown as objects with a code. That is why it repeats the steps of
// paths_or_throw, save_or_throw and setup_state_json, which would throw plain text.
ordered_json unlock_sync(Call& call) {
  auto& st = app_state(call);
  const std::string passphrase = call.arg<std::string>("passphrase");
  log::remember_secret(passphrase);
  auto paths = qs::resolve_sync_paths();
  if (!paths) throw_object(qs::sync_failed_error("Failed to resolve the app paths", paths.error()));
  const auto container = qs::resolve_icloud_container();
  if (!container) throw_object(qs::sync_failed_error("No sync target available", "iCloud container absent"));
  auto state = qs::unlock_with_passphrase(paths->app_data_dir, *container, passphrase);
  if (!state) throw_object(qs::sync_command_error_from_unlock(state.error()));
  if (auto opened = qs::open_sync_engine(*paths, *st.sync_engine, *container, *state); !opened)
    throw_object({"failed", "Failed to construct the sync engine: " + opened.error().full()});
  if (auto saved = qs::update_sync_settings(paths->app_data_dir, switch_on); !saved)
    throw_object(qs::sync_failed_error("Failed to persist sync settings", saved.error()));
  run_post_unlock_pass(pass_inputs(call));
  auto setup = qs::build_sync_setup_state([&st] { return qs::sync_engine_active(*st.sync_engine); });
  if (!setup) throw_object(qs::sync_failed_error("Failed to read the sync state", setup.error()));
  return setup->to_json();
}

// Blocks until the pass ends. The token of the application's jobs lets the program's exit cancel
// it.
ordered_json sync_now(Call& call) {
  auto in = pass_inputs(call);
  const auto paths = paths_or_throw();
  qs::ensure_sync_engine(paths, *in.app, *in.slot);
  return sync_now_result(qs::run_sync_pass(*in.app, in.slot, *in.synced, true, rt::app_jobs().token()), "");
}

// Publishes the local state first and then runs an ordinary pass. A failed publication ends the
// command, so a prefixed action in the answer means that the publication went through.
ordered_json force_sync_publish(Call& call) {
  auto in = pass_inputs(call);
  const auto paths = paths_or_throw();
  qs::ensure_sync_engine(paths, *in.app, *in.slot);
  if (auto forced = qs::force_publish_local_state(*in.app, in.slot, *in.synced, rt::app_jobs().token()); !forced)
    throw CommandError(forced.error().message());
  return sync_now_result(qs::run_sync_pass(*in.app, in.slot, *in.synced, true, rt::app_jobs().token()),
                         "force-published-then-");
}

}  // namespace ipc
}  // namespace qm::commands::sync
