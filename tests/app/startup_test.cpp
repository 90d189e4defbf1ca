// The start of a run off the main thread and the end of a run: set-up runs as a job while the
// main thread keeps running its loop (a fake one here, standing for the window's), commands
// wait for set-up and then run in order on the main thread, and exit stops every job within
// its bound and closes the database pools.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/runtime/channel.h"
#include "src/app/startup.h"
#include "src/db/sqlite/init.h"
#include "src/llm/ollama_probe.h"
#include "src/state/app_state.h"
#include "tests/app/test_support.h"
#include "tests/support/silent_server.h"
#include "tests/support/env_guard.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 20s;

// The main thread's loop: runs what the shell's dispatch hands it, in order.
struct MainLoop {
  rt::Channel<std::function<void()>> tasks;
  app::Startup::Dispatch dispatch() {
    return [t = tasks](std::function<void()> fn) { t.send(std::move(fn)); };
  }
  // Runs tasks until `done` holds after one of them; false when none came within the bound.
  template <class Done>
  bool run_until(Done done) {
    while (!done()) {
      auto task = tasks.recv(rt::CancellationToken(), rt::deadline_in(kBound));
      if (!task) return false;
      (*task)();
    }
    return true;
  }
};

TEST(Startup, SetUpWaitsOnASlowProbeOffTheMainThreadWhileTheLoopRunsAndCommandsWait) {
  test::SilentServer ollama;  // a local endpoint that accepts and never answers
  rt::JobGroup jobs;
  app::Startup startup(jobs);
  MainLoop loop;
  const auto main_thread = std::this_thread::get_id();

  std::atomic<bool> set_up_finished{false};
  std::thread::id set_up_thread;
  std::string probe_error;
  startup.start(
      [&] {
        set_up_thread = std::this_thread::get_id();
        auto list = llm::fetch_ollama_model_list(ollama.url(), 1h, jobs.token());
        if (!list) probe_error = list.error();
        set_up_finished = true;
      },
      loop.dispatch());

  std::vector<std::string> ran;
  std::vector<std::string> answers;
  auto handler = startup.gate([&](ipc::Request r, ipc::Reply reply) {
    EXPECT_TRUE(set_up_finished) << r.command << " ran before set-up finished";
    EXPECT_EQ(std::this_thread::get_id(), main_thread) << "waiting commands run on the main thread";
    ran.push_back(r.command);
    reply({true, "null"});
  });
  auto send = [&](std::string command) {
    ipc::Request r;
    r.command = command;
    handler(std::move(r), [&answers, command](ipc::Response) { answers.push_back(command); });
  };

  // While the probe waits, the loop keeps running what is dispatched to it.
  ASSERT_TRUE(ollama.connected.wait(rt::CancellationToken(), rt::deadline_in(kBound)));
  bool pinged = false;
  std::thread([d = loop.dispatch(), &pinged] { d([&pinged] { pinged = true; }); }).join();
  ASSERT_TRUE(loop.run_until([&] { return pinged; }));
  EXPECT_FALSE(set_up_finished) << "the probe never answers; only the exit ends it";
  for (const char* c : {"first", "second", "third"}) send(c);
  EXPECT_TRUE(ran.empty());

  // Exit cancels the token: the probe ends, set-up finishes and the gate opens on the loop.
  jobs.token().cancel();
  ASSERT_TRUE(startup.wait_set_up(rt::deadline_in(kBound)));
  ASSERT_TRUE(loop.run_until([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(answers, ran);
  EXPECT_NE(set_up_thread, main_thread);
  EXPECT_NE(probe_error.find("cancelled, the application is exiting"), std::string::npos) << probe_error;

  send("after");  // the gate is open: straight through
  EXPECT_EQ(ran.back(), "after");
  EXPECT_TRUE(jobs.shutdown(rt::deadline_in(kBound)));
}

TEST(Startup, ExitStopsTheJobsWithinItsBoundAndClosesThePools) {
  qm::test::EnvGuard mock_keyring("QUILLMERE_TEST_MOCK_KEYRING", "1");
  const auto logged_before = test::logged_text().size();  // also starts the test logger
  test::TempFolder tmp;
  const auto db_path = tmp.path() / "data.db";
  auto app = std::make_shared<AppHandle>();
  rt::JobGroup jobs;
  app::Startup startup(jobs);
  MainLoop loop;
  startup.start(
      [&] {
        auto st = std::make_shared<state::AppState>();
        st->db = db::init_database(db_path.string());
        st->db.main->exec_script("CREATE TABLE kept (x); INSERT INTO kept VALUES (1), (2)");
        app->managed.manage(st);
      },
      loop.dispatch());
  ASSERT_TRUE(startup.wait_set_up(rt::deadline_in(kBound)));

  rt::OneShot<bool> cancelled;
  jobs.spawn([&](const rt::CancellationToken& token) { cancelled.set(!rt::sleep_for(1h, token)); });
  std::atomic<bool> release{false};
  rt::OneShot<int> stubborn_started;
  jobs.spawn([&](const rt::CancellationToken&) {
    stubborn_started.set(1);
    while (!release) std::this_thread::sleep_for(1ms);  // ignores the token
  });
  ASSERT_TRUE(stubborn_started.wait(rt::CancellationToken(), rt::deadline_in(kBound)));

  app::finish_run(*app, startup, 100ms);  // returns although one job outlives the bound
  EXPECT_TRUE(cancelled.wait(rt::CancellationToken(), rt::deadline_in(kBound)).value_or(false));
  EXPECT_EQ(jobs.running(), 1u);
  EXPECT_NE(test::logged_text().find("1 background job(s) still running at exit after 100 ms", logged_before),
            std::string::npos);

  auto st = app->managed.try_get<state::AppState>();
  EXPECT_THROW(st->db.main->acquire(), db::DbError);
  EXPECT_THROW(st->db.local->acquire(), db::DbError);
  std::error_code ec;
  auto wal = std::filesystem::file_size(tmp.path() / "data.db-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << wal << " bytes left in the WAL";
  std::filesystem::copy_file(db_path, tmp.path() / "copy.db");
  EXPECT_EQ(db::Pool::open((tmp.path() / "copy.db").string())->query_scalar<int>("SELECT COUNT(*) FROM kept"), 2);

  release = true;
  EXPECT_TRUE(jobs.shutdown(rt::deadline_in(kBound)));
}

TEST(Startup, ExitAnswersCommandsThatNeverGotToRun) {
  rt::JobGroup jobs;
  app::Startup startup(jobs);
  auto handler = startup.gate([](ipc::Request, ipc::Reply reply) { reply({true, "null"}); });
  std::vector<ipc::Response> answers;
  ipc::Request r;
  r.command = "list_providers";
  handler(std::move(r), [&](ipc::Response a) { answers.push_back(std::move(a)); });
  startup.refuse_waiting();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "\"Command list_providers not run: the application is exiting\"");
}

}  // namespace
