/*
 * Queues commands that arrive while the set-up job is running, replays them on the main thread
 * afterwards, and winds the run down at exit. The handler from gate(), the job from start() and
 * the exit functions share one Gate through a shared_ptr, so a handler or dispatched closure can
 * outlive the Startup object. gate() comes before start(), because the inner handler is stored
 * without the lock and the replay reads it.
 */
#include "src/app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/runtime/oneshot.h"
#include "platform/runtime/pool.h"
#include "src/services/logger.h"
#include "src/state/app_state.h"

namespace qm::app {

struct Startup::Gate {
  std::mutex mu;
  bool open = false;
  std::deque<std::pair<ipc::Request, ipc::Reply>> waiting;
  ipc::Handler inner;
  rt::OneShot<bool> set_up_done;

  // Turns a std::exception into an error reply, so that one failing command does not keep the rest
  // of its batch from running.
  static void run(const ipc::Handler& handler, ipc::Request request, const ipc::Reply& reply) {
    try {
      handler(std::move(request), reply);
    } catch (const std::exception& e) {
      reply({false, nlohmann::json(e.what()).dump()});
    }
  }

  // On the main thread: the waiting commands in arrival order, including any that arrive
  // meanwhile, then the gate opens.
  void open_now() {
    for (;;) {
      std::deque<std::pair<ipc::Request, ipc::Reply>> batch;
      {
        std::lock_guard lock(mu);
        // The empty test and the opening share one lock, so no command can slip into the queue
        // between them. With two commands waiting and a third arriving while they run, the rounds
        // take 2, then 1, then open the gate.
        if (waiting.empty()) {
          open = true;
          return;
        }
        batch.swap(waiting);
      }
      for (auto& [request, reply] : batch) run(inner, std::move(request), reply);
    }
  }
};

Startup::Startup(rt::JobGroup& jobs) : jobs_(jobs), gate_(std::make_shared<Gate>()) {}

ipc::Handler Startup::gate(ipc::Handler inner) {
  gate_->inner = std::move(inner);
  return [g = gate_](ipc::Request request, ipc::Reply reply) {
    {
      std::lock_guard lock(g->mu);
      if (!g->open) {
        g->waiting.emplace_back(std::move(request), std::move(reply));
        return;
      }
    }
    g->inner(std::move(request), std::move(reply));
  };
}

void Startup::start(std::function<void()> set_up, Dispatch dispatch) {
  jobs_.spawn(
      [g = gate_, set_up = std::move(set_up), dispatch = std::move(dispatch)](const rt::CancellationToken&) {
        try {
          set_up();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "FATAL: Application set-up failed: %s\n", e.what());
          std::fflush(stderr);
          std::_Exit(101);
        }
        // Set before the dispatch, so that an exit blocking the main thread in wait_set_up does
        // not depend on the replay.
        g->set_up_done.set(true);
        dispatch([g] { g->open_now(); });
      },
      "qm-setup");
}

// Waits on a fresh token, because finish_run has already cancelled the application's token and the
// wait must still last until its deadline.
bool Startup::wait_set_up(rt::Deadline deadline) const {
  return gate_->set_up_done.wait(rt::CancellationToken(), deadline).has_value();
}

void Startup::refuse_waiting() {
  std::deque<std::pair<ipc::Request, ipc::Reply>> refused;
  {
    std::lock_guard lock(gate_->mu);
    refused.swap(gate_->waiting);
  }
  for (auto& [request, reply] : refused)
    reply({false, nlohmann::json("Command " + request.command + " not run: the application is exiting").dump()});
}

void finish_run(const AppHandle& app, Startup& startup, std::chrono::milliseconds bound,
                const ExitSyncPass& exit_sync) {
  rt::JobGroup& jobs = startup.jobs();
  jobs.token().cancel();
  if (!startup.wait_set_up(rt::deadline_in(bound)))
    log::warn(log::kAppTarget, "Set-up still running at exit after {} ms", bound.count());
  startup.refuse_waiting();
  on_app_exit(app, exit_sync);
  // The chat turns end with the application token; the database stays open until they have.
  const rt::Deadline jobs_deadline = rt::deadline_in(bound);
  // One deadline covers both waits: with a bound of 5 s, turns that take 3 s leave the jobs 2 s.
  if (!rt::turn_executor().wait_idle(jobs_deadline))
    log::warn(log::kAppTarget, "{} chat turn(s) still running at exit after {} ms", rt::turn_executor().running(),
              bound.count());
  if (!jobs.shutdown(jobs_deadline))
    log::warn(log::kAppTarget, "{} background job(s) still running at exit after {} ms", jobs.running(),
              bound.count());
  // AppState is absent when set-up ended or stalled before registering it.
  if (auto st = app.managed.try_get<state::AppState>()) {
    if (st->db.main) st->db.main->close();
    if (st->db.local) st->db.local->close();
  }
  log::debug(log::kAppTarget, "Database pools closed");
}

}  // namespace qm::app
