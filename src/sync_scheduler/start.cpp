/*
 * Connects the scheduler loop to the runtime. start_sync_scheduler builds the pass functions and
 * hands them to start_sync_scheduler_with, which spawns a job that runs run_sync_scheduler on a
 * RuntimePorts object and returns a handle whose `send` feeds the loop's trigger channel. Through
 * the ports the loop reads the clock, waits for triggers and starts passes; a pass goes through
 * run_pass_job, which moves it to a second job when it has a limit. The channel and the job's
 * token are what the two sides share, and closing the one or cancelling the other ends the loop's
 * waits.
 */
#include "src/sync_scheduler/start.h"

#include <exception>
#include <random>

#include "platform/log/log.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/oneshot.h"

namespace qm::sync_scheduler {

namespace {

using state::SyncTrigger;

// The scheduler's ports on the runtime: the monotonic clock, waits on the trigger channel that
// end with the scheduler's token, and the application's pass.
class RuntimePorts final : public SchedulerPorts {
 public:
  RuntimePorts(rt::Channel<SyncTrigger> channel, std::shared_ptr<state::SyncEngineSlot> slot, PassFunctions pass,
               rt::CancellationToken token)
      : channel_(std::move(channel)), slot_(std::move(slot)), pass_(std::move(pass)), token_(std::move(token)),
        random_(std::random_device{}()) {}

  Instant now() override { return std::chrono::steady_clock::now(); }
  bool sleep_until(Instant until) override { return rt::sleep_until(until, token_); }

  // Looks for a trigger without waiting. Cancellation is tested first, so no trigger is handed out
  // once the token has fired. The channel is read before the closed test, so a trigger it still
  // yields after closing is delivered before Closed is reported. TimedOut here means that nothing
  // was waiting.
  TriggerWait try_trigger() override {
    if (token_.is_cancelled()) return {TriggerWait::Kind::Cancelled};
    if (auto t = channel_.try_recv()) return {TriggerWait::Kind::Trigger, *t};
    if (channel_.is_closed()) return {TriggerWait::Kind::Closed};
    return {TriggerWait::Kind::TimedOut};
  }

  TriggerWait next_trigger(Instant until) override {
    // Instant::max() is the loop's way to say "no deadline" and is translated to the runtime's own
    // value for it.
    auto got = channel_.recv(token_, until == Instant::max() ? rt::kNoDeadline : until);
    if (got) return {TriggerWait::Kind::Trigger, *got};
    switch (got.error()) {
      case rt::WaitStatus::Closed: return {TriggerWait::Kind::Closed};
      case rt::WaitStatus::Cancelled: return {TriggerWait::Kind::Cancelled};
      case rt::WaitStatus::TimedOut: break;
    }
    return {TriggerWait::Kind::TimedOut};
  }

  // The distribution includes both ends, so n = 3 gives 0, 1 or 2. `n` must be at least 1, since n
  // - 1 wraps around for 0.
  std::size_t pick(std::size_t n) override { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void run_engine_ladder() override {
    // Calling an empty std::function throws, so a pass without a ladder skips this step.
    if (pass_.run_engine_ladder) pass_.run_engine_ladder();
  }

  PassReport run_sync_pass(bool publish_now, std::optional<Instant> limit) override {
    return run_pass_job(pass_, publish_now, limit, token_);
  }

  std::optional<std::filesystem::path> engine_container_path() override {
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one.
    return sync_scheduler::engine_container_path(*slot_);
  }
  std::optional<RemoteFingerprint> read_remote_fingerprint(const std::filesystem::path& folder) override {
    return sync_scheduler::read_remote_fingerprint(folder);
  }

 private:
  rt::Channel<SyncTrigger> channel_;
  std::shared_ptr<state::SyncEngineSlot> slot_;
  PassFunctions pass_;
  rt::CancellationToken token_;
  std::mt19937_64 random_;
};

}  // namespace

PassReport run_pass_job(const PassFunctions& pass, bool publish_now, std::optional<Instant> limit,
                        const rt::CancellationToken& parent) {
  if (!pass.run_pass) return PassReport::nothing();
  // Without a limit the pass runs on the caller's thread under the caller's token, and an
  // exception from it reaches the caller. With a limit it runs as a job, and a std::exception
  // becomes a failed report.
  if (!limit) return pass.run_pass(publish_now, parent);
  rt::OneShot<PassReport> done;
  // The job holds copies of the pass's handles (application, slot, pool), so a pass that is
  // still ending after its limit never touches state its caller has let go.
  const rt::CancellationToken job = rt::app_jobs().spawn(
      [run = pass.run_pass, publish_now, done, at = *limit](const rt::CancellationToken& token) {
        // The child token expires at the limit by itself, so the pass sees its deadline even
        // before the waiting side cancels the job.
        const rt::CancellationToken bounded = token.child(at);
        PassReport report;
        try {
          report = run(publish_now, bounded);
        } catch (const std::exception& e) {
          report = PassReport::failed(e.what(), e.what());
        }
        // The deadline wins over whatever the pass returned or threw, so a pass cut short is
        // reported as such and not as a failure or an ordinary result. The waiting side gives the
        // same report when its own wait runs out first.
        if (bounded.timed_out()) report = PassReport::limit_reached();
        done.set(std::move(report));
      },
      "qm-sync-pass");
  if (job.is_cancelled()) return PassReport::nothing();  // the application is stopping
  // The wait also ends when the parent token fires, so a stopping caller is not held until the
  // limit.
  auto got = done.wait(parent, *limit);
  if (got) return *got;
  // Reached after a timeout and after the parent's cancellation alike. The job is told to stop but
  // is not waited for.
  job.cancel();
  if (got.error() == rt::WaitStatus::TimedOut) return PassReport::limit_reached();
  return PassReport::nothing();
}

std::shared_ptr<state::SyncSchedulerHandle> start_sync_scheduler_with(std::shared_ptr<state::SyncEngineSlot> slot,
                                                                      PassFunctions pass) {
  rt::Channel<SyncTrigger> channel;
  rt::app_jobs().spawn(
      [channel, slot = std::move(slot), pass = std::move(pass)](const rt::CancellationToken& token) {
        // The ports live on this job's stack, which suffices because run_sync_scheduler returns
        // only when the loop has ended.
        RuntimePorts ports(channel, slot, pass, token);
        run_sync_scheduler(ports);
        // The receiving end is gone: later triggers are dropped.
        channel.close();
      },
      "qm-sync-sched");
  // The handle is the channel's only sender: when it goes (application teardown) the channel
  // closes and the loop ends. Copies of its `send` do not keep the channel open.
  std::shared_ptr<state::SyncSchedulerHandle> handle(new state::SyncSchedulerHandle,
                                                     [channel](state::SyncSchedulerHandle* h) {
                                                       // The close has to be explicit: the job and `send`
                                                       // hold copies of the channel too, so letting go of
                                                       // this copy would not tell the loop anything.
                                                       channel.close();
                                                       delete h;
                                                     });
  handle->send = [channel](SyncTrigger trigger) {
    // The sender is not told of a dropped trigger; it only shows in the debug log.
    if (!channel.send(trigger)) log::debug(kSchedulerTarget, "Sync scheduler is gone; trigger dropped");
  };
  return handle;
}

std::shared_ptr<state::SyncSchedulerHandle> start_sync_scheduler(const sync::SyncPaths& paths,
                                                                 std::shared_ptr<AppHandle> app,
                                                                 std::shared_ptr<state::SyncEngineSlot> slot,
                                                                 std::shared_ptr<db::Pool> synced) {
  // `slot` is copied here because the next line still needs it, while `app` and `synced` are moved
  // into the pass functions.
  auto pass = app_pass_functions(paths, std::move(app), slot, std::move(synced));
  return start_sync_scheduler_with(std::move(slot), std::move(pass));
}

}  // namespace qm::sync_scheduler
