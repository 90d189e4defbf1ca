// The file-system plug-in's handles and watches through the headless bridge, as a page uses
// them: a file read in pieces, a watch event after a write, the scope refusing a path outside
// it, and a page's handles closed when its event stream goes.

#include <gtest/gtest.h>

#include "tests/commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using qm::test::write_file;

std::string fs_command(const std::string& name) { return "plugin:fs%7C" + name; }

TEST(FsPluginBridge, HandleReadInPiecesAndScopeRefusal) {
  auto& b = Bridge::get();
  const fs::path file = b.app_data() / "plugin-files" / "pieces.txt";
  write_file(file, "abcdefghij");
  const std::string page = "bridge-pieces";
  auto opened = b.call_as(page, fs_command("open"), {{"path", file.string()}});
  ASSERT_EQ(opened.status, 200) << opened.value;
  const json rid = opened.value;
  std::string read;
  for (int i = 0; i < 10; ++i) {
    auto piece = b.call_as(page, fs_command("read"), {{"rid", rid}, {"len", 3}});
    ASSERT_EQ(piece.status, 200) << piece.value;
    if (piece.value.empty()) break;
    EXPECT_LE(piece.value.size(), 3u);
    for (const auto& byte : piece.value) read += static_cast<char>(byte.get<int>());
  }
  EXPECT_EQ(read, "abcdefghij");
  EXPECT_EQ(b.call_as(page, fs_command("fstat"), {{"rid", rid}}).value["size"], 10);
  // Another page cannot use the rid.
  EXPECT_EQ(b.call_as("bridge-other", fs_command("read"), {{"rid", rid}, {"len", 3}}).status, 400);
  EXPECT_EQ(b.call_as(page, "plugin:resources%7Cclose", {{"rid", rid}}).status, 200);
  EXPECT_EQ(b.call_as(page, fs_command("read"), {{"rid", rid}, {"len", 3}}).status, 400);

  // The scope: the application-data folder and what is below it, nothing else.
  const fs::path outside = b.home() / "outside-scope.txt";
  write_file(outside, "private");
  for (const char* cmd : {"open", "read_text_file_lines", "watch"}) {
    auto refused = b.call_as(page, fs_command(cmd), {{"path", outside.string()}});
    EXPECT_EQ(refused.status, 400) << cmd;
    EXPECT_EQ(refused.value, "forbidden path: " + outside.string()) << cmd;
  }
  auto climbing = b.call_as(page, fs_command("open"), {{"path", (b.app_data() / ".." / "home").string()}});
  EXPECT_EQ(climbing.status, 400) << climbing.value;
}

TEST(FsPluginBridge, WatchEventAfterAWriteReachesThePage) {
  auto& b = Bridge::get();
  const fs::path dir = b.app_data() / "plugin-watched";
  fs::create_directories(dir);
  const std::string page = "bridge-watch";
  qm::test::EventStream events(b.port(), b.token() + "&page=" + page);
  qm::test::EventStream other(b.port(), b.token() + "&page=bridge-elsewhere");
  auto watch = b.call_as(page, fs_command("watch"), {{"path", dir.string()}});
  ASSERT_EQ(watch.status, 200) << watch.value;
  auto written = b.call_as(page, fs_command("write_text_file"), {{"path", (dir / "note.txt").string()}, {"data", "hi"}});
  ASSERT_EQ(written.status, 200) << written.value;
  auto seen = events.wait_for("fs-watch", [&](const nlohmann::ordered_json& e) {
    return e["id"] == watch.value && e["path"] == (dir / "note.txt").string();
  });
  ASSERT_TRUE(seen.has_value());
  // The event went to the watching page alone.
  EXPECT_EQ(b.call_as(page, fs_command("unwatch"), {{"rid", watch.value}}).status, 200);
  for (const auto& e : other.events()) EXPECT_NE(e.name, "fs-watch");
}

TEST(FsPluginBridge, HandlesCloseWhenThePageGoes) {
  auto& b = Bridge::get();
  const fs::path dir = b.app_data() / "plugin-gone";
  write_file(dir / "page.txt", "x");
  const std::string page = "bridge-gone";
  json rid;
  {
    qm::test::EventStream events(b.port(), b.token() + "&page=" + page);
    auto opened = b.call_as(page, fs_command("open"), {{"path", (dir / "page.txt").string()}});
    ASSERT_EQ(opened.status, 200) << opened.value;
    rid = opened.value;
    EXPECT_EQ(b.call_as(page, fs_command("fstat"), {{"rid", rid}}).status, 200);
    ASSERT_EQ(b.call_as(page, fs_command("watch"), {{"path", dir.string()}}).status, 200);
  }
  // The page's stream is closed. The bridge finds out when it next writes to it: the page's
  // own watch gives it something to write. Then the page's files are closed.
  int n = 0;
  EXPECT_TRUE(qm::test::wait_until(
      [&] {
        write_file(dir / ("touch" + std::to_string(n++)), "t");
        return b.call_as(page, fs_command("fstat"), {{"rid", rid}}).status == 400;
      },
      60s, 50ms));
  EXPECT_EQ(b.call_as(page, fs_command("fstat"), {{"rid", rid}}).value, "no open file with rid " + rid.dump());
}

}  // namespace
}  // namespace qm::testing
