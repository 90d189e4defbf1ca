// The focus listener, the exit handler and the IPC wiring in front of the router.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/app/ipc_wiring.h"
#include "src/app/lifecycle.h"
#include "src/context/app_context.h"
#include "src/state/app_state.h"
#include "tests/app/test_support.h"

using namespace qm;

// Feeds the listener window labels and focus states and records the triggers it passes on. The
// very first call runs with nothing registered, so a focus event early in the start must be
// ignored quietly.
TEST(FocusListener, OnlyTheMainWindowTriggersSync) {
  AppHandle app;
  // Before the scheduler's handle is registered nothing happens (and nothing fails).
  app::on_window_focus(app, "main", true);

  std::vector<state::SyncTrigger> sent;
  auto h = std::make_shared<state::SyncSchedulerHandle>();
  // Replaces the real scheduler with a recorder. The list is read straight after the calls, so the
  // listener has to send during the call and not later.
  h->send = [&](state::SyncTrigger t) { sent.push_back(t); };
  app.managed.manage(h);
  struct Case {
    const char* label;
    bool focused;
  };
  // Labels are compared exactly: `main` gained and then lost gives the two expected triggers in
  // that order, while the fetch window, the capitalised `Main` and the empty label give none.
  const Case cases[] = {{"main", true}, {"fetch-window-1", true}, {"Main", false},
                        {"main", false}, {"", true}};
  for (const auto& c : cases) app::on_window_focus(app, c.label, c.focused);
  EXPECT_EQ(sent, (std::vector<state::SyncTrigger>{state::SyncTrigger::FocusGained,
                                                   state::SyncTrigger::FocusLost}));
}

TEST(ExitHandler, KillsSessionsThenRunsTheLastSyncPass) {
  AppHandle app;
  EXPECT_THROW(app::on_app_exit(app), std::logic_error) << "AppState missing is a programming error";
  try {
    app::on_app_exit(app);
  } catch (const std::logic_error& e) {
    // The first call proves that something is thrown, and this repeat reads the text, which must
    // name the missing state by its registered key.
    EXPECT_NE(std::string(e.what()).find("quillmere_desktop_lib::commands::AppState"), std::string::npos);
  }

  auto st = std::make_shared<state::AppState>();
  st->bash_sessions = std::make_shared<state::BashSessionManager>();
  std::vector<std::string> order;
  st->bash_sessions->session_slot("c1");
  st->bash_sessions->session_slot("c2");
  app.managed.manage(st);
  // The log text grows through the whole test run. Remembering its length here lets the check
  // below look at new records alone.
  auto before = test::logged_text();
  app::on_app_exit(app, [&](const AppHandle&) {
    // Counting inside the callback fixes the order: two slots were opened above, so 0 means they
    // were gone before the sync pass began. Counting after the call could not show that.
    order.push_back("sync, sessions left: " + std::to_string(st->bash_sessions->entry_count()));
  });
  EXPECT_EQ(order, (std::vector<std::string>{"sync, sessions left: 0"}));
  EXPECT_NE(test::logged_text().substr(before.size()).find("Application exiting, cleaning up bash sessions"),
            std::string::npos);
  // No sessions open: nothing is killed, the sync pass still runs.
  order.clear();
  app::on_app_exit(app, [&](const AppHandle&) { order.push_back("sync"); });
  EXPECT_EQ(order, std::vector<std::string>{"sync"});
}

TEST(IpcWiring, PluginCallsPassTheAuthorityOwnCallsGoToTheRouter) {
  auto app = std::make_shared<AppHandle>();
  auto ctx = context::build_app_context();
  std::vector<std::string> dispatched;
  // The last argument stands in for the plug-in dispatcher. It records each call that reaches it
  // and answers `null`, so an entry in the list means the authority let the call through.
  auto handler = app::make_ipc_handler(
      app, ctx.authority,
      [&](const context::AccessGrant& g, ipc::Request, ipc::Reply reply) {
        dispatched.push_back(g.plugin + "|" + g.command + " scope=" + std::to_string(g.scope.allow.size()));
        reply({true, "null"});
      });
  struct Case {
    const char* command;
    bool ok;
    std::string answer;
  };
  // The last row has no plug-in prefix and gets the router's `not found` instead of an ACL
  // refusal, which shows which way it went.
  const Case cases[] = {
      {"plugin:process|exit", false, "\"Command plugin:process|exit not allowed by ACL\""},
      {"plugin:fs|size", false, "\"Command plugin:fs|size not allowed by ACL\""},
      {"plugin:fs|read_text_file", true, "null"},
      {"plugin:process|restart", true, "null"},
      {"no_such_command", false, "\"Command no_such_command not found\""},
  };
  for (const auto& c : cases) {
    std::optional<ipc::Response> got;
    handler(ipc::Request{c.command, false, "{}", {}, ""}, [&](ipc::Response r) { got = r; });
    // An empty value means the handler did not reply before it returned.
    ASSERT_TRUE(got) << c.command;
    EXPECT_EQ(got->ok, c.ok) << c.command;
    EXPECT_EQ(got->json, c.answer) << c.command;
  }
  // Just the two granted plug-in calls arrive, in the order sent. The scope sizes 4 and 0 come
  // from the access table, so a change to the file scopes there must be matched here.
  EXPECT_EQ(dispatched, (std::vector<std::string>{"fs|read_text_file scope=4", "process|restart scope=0"}));
}
