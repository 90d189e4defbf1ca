/*
 * Checks that the files a chat turn changed can be listed and put back. The history of a turn lies
 * in a folder named by conversation and message under the application's data folder, with an index
 * of JSON lines and the backups it names. The commands read that folder, and the turn setup must
 * configure the very same path for the writing tools, or nothing would be found to restore.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "src/chat/turn/builtin_tools.h"
#include "src/commands/common.h"
#include "src/commands/file_history/file_history.h"
#include "src/commands/call.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::commands {
namespace {

namespace fs = std::filesystem;

TEST(FileHistoryCommands, ListAndRestoreATurn) {
  qm::test::TempFolder tmp;
  qm::test::EnvGuard data("XDG_DATA_HOME", tmp.str());
  fs::path turn = tmp.path() / "app.quillmere.desktop" / "file-history" / "conv_1" / "msg-1";
  fs::create_directories(turn);
  fs::path target = tmp.path() / "work" / "note.txt";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "changed";
  std::ofstream(turn / "0.bak") << "original";
  // An entry with existed true names a backup to copy back; one with existed false has none, and
  // restoring it means removing the file. The broken line between them must be skipped without
  // losing the entry after it.
  std::ofstream(turn / "index.jsonl") << nlohmann::json{{"path", target.string()}, {"existed", true}, {"backup", "0.bak"}, {"at_ms", 1}}.dump()
                                      << "\nnot json\n"
                                      << nlohmann::json{{"path", "/gone/new.txt"}, {"existed", false}, {"backup", nullptr}, {"at_ms", 2}}.dump()
                                      << "\n";

  auto listed = records_json(get_turn_file_history("conv_1", "msg-1"));
  EXPECT_EQ(listed.dump(), nlohmann::ordered_json::array({{{"path", target.string()}, {"existed", true}},
                                                          {{"path", "/gone/new.txt"}, {"existed", false}}})
                               .dump());
  // Ids with a dot or a slash yield an empty list, not an error, so an id cannot lead out of the
  // history folder.
  EXPECT_TRUE(get_turn_file_history("conv.1", "msg-1").empty());
  EXPECT_TRUE(get_turn_file_history("conv_1", "../msg-1").empty());

  auto restored = restore_turn_files("conv_1", "msg-1").to_json();
  // The file /gone/new.txt was never created here, yet it counts as removed, since being absent is
  // the wanted state.
  EXPECT_EQ(restored.dump(), "{\"restored\":[\"" + target.string() + "\"],\"removed\":[\"/gone/new.txt\"],\"failed\":[]}");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "original");
  // The first restore uses up the record, so a second one finds nothing to do.
  EXPECT_EQ(restore_turn_files("conv_1", "msg-1").to_json().dump(), "{\"restored\":[],\"removed\":[],\"failed\":[]}");
}

TEST(FileHistoryCommands, NoApplicationFolder) {
  qm::test::EnvGuard data("XDG_DATA_HOME", std::nullopt);
  // HOME must go too, because the XDG rules fall back to it when XDG_DATA_HOME is unset.
  qm::test::EnvGuard home("HOME", std::nullopt);
  try {
    get_turn_file_history("conv", "msg");
    FAIL() << "expected an error";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "App data directory unavailable");
  }
  // The id is rejected before the data folder is needed, so this returns empty instead of
  // throwing.
  EXPECT_TRUE(restore_turn_files("bad/id", "msg").restored.empty());
}

TEST(FileHistoryCommands, TheTurnNamesItsFolderAsTheCommandsFindIt) {
  qm::test::TempFolder tmp;
  qm::test::EnvGuard data("XDG_DATA_HOME", tmp.str());
  chat::TurnToolInputs in;
  in.conversation_id = "conv_1";
  in.user_message_id = "msg-1";
  in.turn_tool_ids = {"builtin-write"};
  llm::AgentConfig config;
  chat::apply_builtin_tools(in, config);
  EXPECT_TRUE(config.tool_enabled("write"));
  EXPECT_EQ(config.file_history_dir, tmp.path() / "app.quillmere.desktop" / "file-history" / "conv_1" / "msg-1");

  for (auto [conversation, message] : {std::pair{"conv.1", "msg-1"}, std::pair{"conv_1", "msg 1"}}) {
    in.conversation_id = conversation;
    in.user_message_id = message;
    // A new config for each pair, so a folder set earlier cannot hide a failure.
    llm::AgentConfig refused;
    chat::apply_builtin_tools(in, refused);
    // A bad id only costs the turn its history; the write tool itself stays enabled.
    EXPECT_TRUE(refused.tool_enabled("write"));
    EXPECT_FALSE(refused.file_history_dir) << conversation << " " << message;
  }
}

}  // namespace
}  // namespace qm::commands
