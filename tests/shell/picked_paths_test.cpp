// Paths the user picks in a file dialog, through the plug-in entry as the page reaches it: the
// file-system plug-in's scope is the application-data folder, yet the picked path is usable by
// the page that asked for what its dialog was for (a save: one whole-file write; an open:
// reading), and nothing else is. The dialog is a stand-in that answers as a user would.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

#include "platform/shell/plugins/plugins.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace qm::shell;
using Json = nlohmann::json;

namespace {

struct PickedPaths : ::testing::Test {
  qm::test::TempFolder home{"home"};
  qm::test::EnvGuard home_env{"HOME", home.str()};
  fs::path app = home / ".local/share/app.quillmere.desktop";
  Json next_answer;  // what the stand-in dialog answers next
  std::vector<std::string> dialogs_shown;
  plugins::Context context;

  PickedPaths() {
    fs::create_directories(app);
    fs::create_directories(home / "keys");
    // The application's grant: its data folder and everything below it.
    fsplugin::Scope scope;
    scope.allow = {"$APPDATA", "$APPDATA/**"};
    scope.variables["$APPDATA"] = app.string();
    context.fs = std::make_shared<fsplugin::Plugin>(scope);
    context.dialog = [this](std::string_view command, qm::ipc::Request, qm::ipc::Reply reply) {
      dialogs_shown.emplace_back(command);
      reply({true, next_answer.dump()});
    };
  }

  qm::ipc::Response call(const std::string& command, const Json& args, const std::string& page = "main") {
    qm::ipc::Request r;
    r.command = command;
    r.body = args.dump();
    r.page = page;
    std::promise<qm::ipc::Response> answer;
    plugins::invoke(context, std::move(r), [&](qm::ipc::Response resp) { answer.set_value(std::move(resp)); });
    return answer.get_future().get();
  }
  qm::ipc::Response write(const fs::path& p, const std::string& text, const std::string& page = "main") {
    return call("plugin:fs|write_text_file",
                {{"path", p.string()}, {"data", Json(std::vector<unsigned char>(text.begin(), text.end()))}}, page);
  }
  std::string forbidden(const fs::path& p) { return Json("forbidden path: " + p.string()).dump(); }
};

// The rule for a second write: a save's pick is spent by its write; writing again needs a
// second pick, as saving again does.
TEST_F(PickedPaths, ASavedPathIsWritableOnceByThePageThatPickedIt) {
  const fs::path pair = home / "keys" / "pair.json", other = home / "keys" / "other.json";
  EXPECT_EQ(write(pair, "before").json, forbidden(pair)) << "outside the scope before any pick";

  next_answer = pair.string();
  auto picked = call("plugin:dialog|save", {{"title", "Save the key pair"}, {"defaultPath", "pair.json"}});
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(picked.json, Json(pair.string()).dump());
  EXPECT_EQ(write(pair, "x", "another-page").json, forbidden(pair)) << "only the page that asked";
  EXPECT_EQ(write(other, "{}").json, forbidden(other)) << "a path the page merely names";
  EXPECT_EQ(write(home / "keys" / "pair.json" / ".." / "other.json", "{}").ok, false);

  auto written = write(pair, R"({"public_key":"p","private_key":"k"})");
  ASSERT_TRUE(written.ok) << written.json;
  EXPECT_EQ(qm::test::read_file(pair), R"({"public_key":"p","private_key":"k"})");
  EXPECT_EQ(write(pair, "again").json, forbidden(pair)) << "the pick was spent by its write";
  EXPECT_EQ(qm::test::read_file(pair), R"({"public_key":"p","private_key":"k"})");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", pair.string()}}).json, forbidden(pair))
      << "a save grants no reading";

  next_answer = nullptr;  // cancelled
  ASSERT_TRUE(call("plugin:dialog|save", {}).ok);
  EXPECT_EQ(write(pair, "x").json, forbidden(pair));
  EXPECT_EQ(dialogs_shown, (std::vector<std::string>{"save", "save"}));
}

// An open answer (one path or several) lets the page read the picked files, as often as it
// likes while it lives, and neither write them nor read their neighbours.
TEST_F(PickedPaths, OpenedPathsAreReadableUntilThePageGoes) {
  const fs::path notes = home / "notes.txt", list = home / "list.txt", secret = home / "secret.txt";
  qm::test::write_file(notes, "notes");
  qm::test::write_file(list, "list");
  qm::test::write_file(secret, "secret");
  next_answer = Json::array({notes.string(), list.string()});
  ASSERT_TRUE(call("plugin:dialog|open", {{"multiple", true}}).ok);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", notes.string()}}).json, Json("notes").dump());
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", list.string()}}).json, Json("list").dump());
  }
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", secret.string()}}).json, forbidden(secret));
  EXPECT_EQ(write(notes, "changed").json, forbidden(notes)) << "an open grants no writing";
  EXPECT_EQ(qm::test::read_file(notes), "notes");
  context.fs->close_page("main");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", notes.string()}}).json, forbidden(notes));
}

// A link put in the picked path's way after the pick leads elsewhere: refused.
TEST_F(PickedPaths, ALinkPutInThePathsWayAfterThePickIsRefused) {
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path pair = home / "keys" / "pair.json";
  next_answer = pair.string();
  ASSERT_TRUE(call("plugin:dialog|save", {}).ok);
  fs::remove(home / "keys");
  fs::create_directory_symlink(elsewhere, home / "keys");
  EXPECT_FALSE(write(pair, "x").ok);
  EXPECT_FALSE(fs::exists(elsewhere / "pair.json"));
}

}  // namespace
