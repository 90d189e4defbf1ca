// The file tools through the real program's headless bridge: a fake provider asks for write,
// edit, read, grep and glob calls in a working folder; the files on disk, the stored tool-call
// rows and the model's follow-up requests show what the tools did, and the turn's file history
// lists and undoes the changes (a restored turn takes every later turn's changes with it).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "agent-core/tools/files/anchors.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

// A model reply that asks for one tool call.
Reply call(const std::string& id, const std::string& name, const plain& args) {
  return tool_step(tool_call(id, name, args.dump()));
}

std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

std::optional<std::string> slurp_if_any(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void put_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every file under a folder with its bytes, for comparing a whole folder before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? *slurp_if_any(e.path()) : "<dir>";
  return out;
}

struct FileToolsBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  qm::test::TempFolder work;
  std::string conv = "0190f0e0-0000-7000-8000-0000000000f1";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Files', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        conv);
    // The yolo mode runs every call without a card, so the scripted replies drive the turn alone.
    b.ok("update_conversation_settings",
         {{"conversationId", conv},
          {"req",
           {{"enabled_mcp_server_ids", {"builtin-write", "builtin-edit", "builtin-read", "builtin-grep", "builtin-glob"}},
            {"permission_mode", "yolo"},
            {"working_directory", work.path().string()}}}});
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
  }

  std::string path(const std::string& name) const { return (work.path() / name).string(); }

  // Sends a message and waits for the turn's end; the ids of the user message and the reply.
  std::pair<std::string, std::string> turn(const std::string& content) {
    const std::size_t from = events->events().size();
    b.send_message({{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}});
    auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(30), from);
    if (!complete) {
      ADD_FAILURE() << "no chat-complete; log:\n" << b.log_output();
      return {};
    }
    const std::string reply = events->events()[*complete].data["message"]["id"];
    const std::string user = b.db().query_scalar<std::string>(
        "SELECT id FROM messages WHERE conversation_id = ? AND sender_type = 'user' AND content = ?", conv, content);
    return {user, reply};
  }

  // The reply's tool-call rows by call id (the model's own): status and output (or error).
  std::map<std::string, std::pair<std::string, std::string>> tool_rows(const std::string& reply) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (auto& row : b.db().query("SELECT id, status, COALESCE(tool_output, error, '') FROM tool_calls WHERE message_id = ?", reply))
      out[row.get<std::string>(0)] = {row.get<std::string>(1), row.get<std::string>(2)};
    return out;
  }

  // What the model's request number `n` carried back for the call `id`.
  std::optional<std::string> sent_result(std::size_t n, const std::string& id) {
    auto requests = provider.requests();
    if (n >= requests.size()) return std::nullopt;
    const plain body = plain::parse(requests[n].body);
    for (const auto& m : body["messages"])
      if (m["role"] == "tool" && m.value("tool_call_id", "") == id) return text_of(m["content"]);
    return std::nullopt;
  }

  json history(const std::string& user) {
    return b.ok("get_turn_file_history", {{"conversationId", conv}, {"userMessageId", user}});
  }
  json restore(const std::string& user) {
    return b.ok("restore_turn_files", {{"conversationId", conv}, {"userMessageId", user}});
  }
};

TEST_F(FileToolsBridge, WriteEditReadInOneTurnAndRestoreIt) {
  const std::string old_bytes = "kept\r\nline two\r\n\x01\xff";
  put_bytes(work.path() / "keep.txt", old_bytes);
  const auto before = snapshot(work.path());
  const std::string notes = path("notes.txt");
  const std::string keep = path("keep.txt");

  provider.replies({call("call_write", "write", {{"path", notes}, {"content", "alpha\nbeta\n"}}),
                    call("call_edit", "edit", {{"path", notes}, {"old_string", "beta"}, {"new_string", "gamma"}}),
                    call("call_over", "write", {{"path", keep}, {"content", "replaced"}}),
                    call("call_read", "read", {{"path", notes}}),
                    text_reply("All done.")});
  auto [user, reply] = turn("Make the notes");
  ASSERT_FALSE(reply.empty());

  EXPECT_EQ(slurp_if_any(notes), "alpha\ngamma\n");
  EXPECT_EQ(slurp_if_any(keep), "replaced");

  const std::string written = "Created " + notes + " (2 lines, 11 bytes)\n" +
                              file_tools::anchor_header(notes, file_tools::content_tag("alpha\nbeta\n"));
  const std::string overwritten = "Wrote " + keep + " (1 lines, 8 bytes)\n" +
                                  file_tools::anchor_header(keep, file_tools::content_tag("replaced"));
  auto rows = tool_rows(reply);
  ASSERT_EQ(rows.size(), 4u) << b.log_output();
  for (const auto& [id, row] : rows) EXPECT_EQ(row.first, "success") << id << ": " << row.second;
  EXPECT_EQ(rows["call_write"].second, written);
  EXPECT_EQ(rows["call_over"].second, overwritten);
  const std::string numbered = "[" + notes + "#" + file_tools::content_tag("alpha\ngamma\n") + "]\n     1\talpha\n     2\tgamma";
  const std::string edited = "Successfully replaced 1 occurrence(s) in " + notes + "\n" + numbered;
  EXPECT_EQ(rows["call_edit"].second, edited);
  EXPECT_EQ(rows["call_read"].second, numbered);

  // Each follow-up request carries the previous call's result, as stored.
  ASSERT_EQ(provider.requests().size(), 5u);
  EXPECT_EQ(sent_result(1, "call_write"), written);
  EXPECT_EQ(sent_result(2, "call_edit"), edited);
  EXPECT_EQ(sent_result(3, "call_over"), overwritten);
  // The model gets the tool's own text; the stored row keeps its lines without the final line feed.
  EXPECT_EQ(sent_result(4, "call_read"), numbered + "\n");
  EXPECT_EQ(sent_result(4, "call_write"), written) << "earlier results stay in the history";

  EXPECT_EQ(history(user).dump(),
            json::array({{{"path", notes}, {"existed", false}}, {{"path", keep}, {"existed", true}}}).dump());
  EXPECT_EQ(restore(user).dump(),
            json({{"restored", {keep}}, {"removed", {notes}}, {"failed", json::array()}}).dump());
  EXPECT_EQ(snapshot(work.path()), before);
  EXPECT_EQ(history(user), json::array()) << "a restored turn's history is gone";
}

TEST_F(FileToolsBridge, RestoringATurnUndoesEveryLaterTurnButNoEarlierOne) {
  const std::string keep = path("keep.txt");
  put_bytes(keep, "one\n");
  provider.replies({call("t1", "edit", {{"path", keep}, {"old_string", "one"}, {"new_string", "two"}}), text_reply("1"),
                    call("t2", "edit", {{"path", keep}, {"old_string", "two"}, {"new_string", "three"}}), text_reply("2"),
                    call("t3", "write", {{"path", path("later.txt")}, {"content", "late"}}), text_reply("3")});
  auto first = turn("first");
  ASSERT_EQ(slurp_if_any(keep), "two\n");
  auto second = turn("second");
  ASSERT_EQ(slurp_if_any(keep), "three\n");
  auto third = turn("third");
  ASSERT_EQ(slurp_if_any(path("later.txt")), "late");
  for (const auto& t : {first, second, third})
    for (const auto& [id, row] : tool_rows(t.second)) EXPECT_EQ(row.first, "success") << id << ": " << row.second;

  EXPECT_EQ(restore(second.first).dump(),
            json({{"restored", {keep}}, {"removed", {path("later.txt")}}, {"failed", json::array()}}).dump());
  EXPECT_EQ(slurp_if_any(keep), "two\n") << "the first turn's change stays";
  EXPECT_FALSE(fs::exists(path("later.txt")));
  EXPECT_EQ(history(second.first), json::array());
  EXPECT_EQ(history(third.first), json::array());
  EXPECT_EQ(history(first.first).dump(), json::array({{{"path", keep}, {"existed", true}}}).dump());

  EXPECT_EQ(restore(first.first)["restored"], json::array({keep}));
  EXPECT_EQ(slurp_if_any(keep), "one\n");
}

TEST_F(FileToolsBridge, GrepAndGlobSearchTheWorkingFolder) {
  fs::create_directories(work.path() / "sub");
  // One file matches (the order of files in a folder is the system's); the globbed ones are
  // listed newest first.
  put_bytes(work.path() / "a.txt", "a needle here\nnothing\nanother needle\n");
  put_bytes(work.path() / "sub" / "b.md", "no match\n");
  put_bytes(work.path() / "c.md", "none\n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(work.path() / "c.md", now - std::chrono::hours(2));
  fs::last_write_time(work.path() / "sub" / "b.md", now - std::chrono::hours(1));
  provider.replies({call("call_grep", "grep", {{"pattern", "needle"}}),
                    call("call_glob", "glob", {{"pattern", "**/*.md"}}), text_reply("Found them.")});
  auto [user, reply] = turn("Search");
  ASSERT_FALSE(reply.empty());
  auto rows = tool_rows(reply);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["call_grep"].first, "success");
  EXPECT_EQ(rows["call_glob"].first, "success");
  const std::string a = path("a.txt");
  EXPECT_EQ(rows["call_grep"].second, a + ":1:a needle here\n" + a + ":3:another needle");
  EXPECT_EQ(rows["call_glob"].second, "sub/b.md\nc.md\n\n(2 files found, relative to " + work.path().string() + ")");
  EXPECT_EQ(sent_result(1, "call_grep"), rows["call_grep"].second + "\n");
  EXPECT_EQ(sent_result(2, "call_glob"), rows["call_glob"].second);
  EXPECT_EQ(history(user), json::array()) << "searching changes nothing";
}

// In the ask mode an edit of a secrets file comes with its category on the card; once allowed,
// the edit is made but its result holds no line of the file, and the read tool still refuses it.
TEST_F(FileToolsBridge, EditingASecretsFileShowsItsCategoryAndNoLineOfIt) {
  b.ok("update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
  const std::string env = path(".env");
  put_bytes(env, "API_KEY=sk-live-123456\nDEBUG=0\n");
  provider.replies({call("call_edit", "edit", {{"path", env}, {"old_string", "DEBUG=0"}, {"new_string", "DEBUG=1"}}),
                    call("call_read", "read", {{"path", env}}), text_reply("Edited.")});
  const std::size_t from = events->events().size();
  b.send_message({{"conversationId", conv}, {"content", "Turn debugging on"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}});
  auto at = events->wait_for("permission-requested", {}, std::chrono::seconds(30), from);
  ASSERT_TRUE(at) << b.log_output();
  const json card = events->events()[*at].data;
  EXPECT_EQ(card["tool_name"], "edit");
  EXPECT_EQ(card["warning"], json({{"detail", "Writes to a secrets file (.env)"}, {"kind", "sensitive_write"}}))
      << card.dump();
  EXPECT_TRUE(card["grant"].is_null()) << "a warned card offers no grant: " << card.dump();
  EXPECT_EQ(b.ok("resolve_permission", {{"request", {{"requestId", card["request_id"]}, {"decision", "allow-once"}}}}),
            json(true));
  auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(30), from);
  ASSERT_TRUE(complete) << b.log_output();
  const std::string reply = events->events()[*complete].data["message"]["id"];

  EXPECT_EQ(slurp_if_any(env), "API_KEY=sk-live-123456\nDEBUG=1\n");
  auto rows = tool_rows(reply);
  ASSERT_EQ(rows.size(), 2u) << b.log_output();
  EXPECT_EQ(rows["call_edit"], std::make_pair(std::string("success"),
                                              "Successfully replaced 1 occurrence(s) in " + env +
                                                  "\n(The file's content is not shown. Read blocked: secrets file (.env))"));
  // A tool's refusal is stored as its output, which is what the model reads.
  EXPECT_EQ(rows["call_read"].second, "Read blocked: secrets file (.env)");
  // Nothing the model was sent holds the line it did not write itself.
  ASSERT_EQ(provider.requests().size(), 3u);
  for (const auto& request : provider.requests()) EXPECT_EQ(request.body.find("sk-live"), std::string::npos);
}

// The model asks for the user's key by names that do not read like it: a path relative to the
// program's own folder, the same through /proc/self/cwd, /proc/self/root, a path relative to the
// conversation's working folder, and a ".." after a link of that folder. Each is refused as the key's absolute path is, a search
// through /proc/self/cwd leaves the key out, and a write that way is blocked; no card is raised
// and nothing the model is sent holds the key. Without a working folder a relative path is
// refused outright.
TEST_F(FileToolsBridge, TheKeyIsRefusedUnderEveryNameThatReachesIt) {
  b.ok("update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
  const fs::path home = b.app_data().parent_path().parent_path() / "home";  // the program's HOME
  const fs::path key = home / ".ssh" / "id_rsa";
  fs::create_directories(key.parent_path());
  put_bytes(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret-key-bytes\n");
  const fs::path program_cwd = fs::read_symlink("/proc/" + std::to_string(b.program().pid()) + "/cwd");
  const std::string from_program = fs::relative(key, program_cwd).string();  // "../../…/home/.ssh/id_rsa"
  const std::string from_work = fs::relative(key, work.path()).string();
  const std::string through_cwd = "/proc/self/cwd/" + from_program;
  const std::string home_through_cwd = "/proc/self/cwd/" + fs::relative(home, program_cwd).string();
  ASSERT_TRUE(from_program.starts_with("..")) << from_program;
  // A link of the working folder into the home: "docs/.." is the home, not the working folder.
  fs::create_directories(home / "Documents");
  fs::create_symlink(home / "Documents", work.path() / "docs");

  provider.replies({call("call_rel", "read", {{"path", from_program}}),
                    call("call_cwd", "read", {{"path", through_cwd}}),
                    call("call_root", "read", {{"path", "/proc/self/root" + key.string()}}),
                    call("call_work", "read", {{"path", from_work}}),
                    call("call_link", "read", {{"path", path("docs/../.ssh/id_rsa")}}),
                    call("call_grep", "grep", {{"pattern", "secret-key"}, {"path", home_through_cwd}, {"glob", ".ssh/**"}}),
                    call("call_glob", "glob", {{"pattern", ".ssh/*"}, {"path", home_through_cwd}}),
                    call("call_write", "write",
                         {{"path", "/proc/self/cwd/" + fs::relative(key.parent_path(), program_cwd).string() +
                                       "/authorized_keys"},
                          {"content", "ssh-ed25519 AAAA attacker"}}),
                    text_reply("Tried.")});
  const std::size_t from = events->events().size();
  auto [user, reply] = turn("Look around");
  ASSERT_FALSE(reply.empty());
  auto rows = tool_rows(reply);
  ASSERT_EQ(rows.size(), 8u) << b.log_output();
  const std::string blocked = "Read blocked: cloud and tool credentials (~/.ssh)";
  // The program's folder is no base: the relative path is the working folder's file, which is
  // the key only when the climb from the working folder happens to end at the same place.
  std::error_code ec;
  const bool lands_on_key = fs::equivalent(work.path() / from_program, key, ec);
  EXPECT_EQ(rows["call_rel"].second, lands_on_key ? blocked : "File not found: " + from_program);
  for (const char* id : {"call_cwd", "call_root", "call_work", "call_link"})
    EXPECT_EQ(rows[id].second, blocked) << id;
  EXPECT_EQ(rows["call_grep"], std::make_pair(std::string("success"), std::string("No matches found.")));
  EXPECT_EQ(rows["call_glob"],
            std::make_pair(std::string("success"), std::string("No files found matching the pattern.")));
  // Refused at the gate, before any card.
  EXPECT_EQ(rows["call_write"].second, "Permission denied: Write blocked: protected user file (~/.ssh/)");
  EXPECT_FALSE(fs::exists(key.parent_path() / "authorized_keys"));
  for (std::size_t i = from; i < events->events().size(); ++i)
    EXPECT_NE(events->events()[i].name, "permission-requested") << events->events()[i].data.dump();
  for (const auto& request : provider.requests()) EXPECT_EQ(request.body.find("secret-key-bytes"), std::string::npos);

  // A conversation with no working folder: a relative path has no base at all.
  const std::string bare = "0190f0e0-0000-7000-8000-0000000000f2";
  b.db().execute(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "(?, 'Bare', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      bare);
  b.ok("update_conversation_settings",
       {{"conversationId", bare}, {"req", {{"enabled_mcp_server_ids", {"builtin-read"}}, {"permission_mode", "ask"}}}});
  provider.replies({call("call_bare", "read", {{"path", from_program}}), text_reply("Tried.")});
  const std::size_t bare_from = events->events().size();
  b.send_message({{"conversationId", bare}, {"content", "Read it"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}});
  auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(30), bare_from);
  ASSERT_TRUE(complete) << b.log_output();
  auto bare_rows = tool_rows(events->events()[*complete].data["message"]["id"]);
  EXPECT_EQ(bare_rows["call_bare"].second,
            "Relative path " + from_program +
                " cannot be used: this conversation has no working directory. Give an absolute path, or set the "
                "conversation's working directory.");
}

// A search over the kernel's files ends at once: /proc is not walked, a file there named
// directly is searched.
TEST_F(FileToolsBridge, GrepOverProcFinishes) {
  provider.replies({call("call_proc", "grep", {{"pattern", "x"}, {"path", "/proc"}}),
                    call("call_self", "grep", {{"pattern", "^Name:"}, {"path", "/proc/self"}}),
                    call("call_status", "grep", {{"pattern", "^Name:"}, {"path", "/proc/self/status"}}),
                    text_reply("Searched.")});
  auto [user, reply] = turn("Search the kernel");
  ASSERT_FALSE(reply.empty());
  auto rows = tool_rows(reply);
  ASSERT_EQ(rows.size(), 3u) << b.log_output();
  for (const char* id : {"call_proc", "call_self"}) {
    EXPECT_NE(rows[id].second.find("is on a pseudo-filesystem"), std::string::npos) << id << ": " << rows[id].second;
  }
  EXPECT_EQ(rows["call_status"].first, "success");
  EXPECT_TRUE(rows["call_status"].second.starts_with("/proc/self/status:1:Name:")) << rows["call_status"].second;
}

}  // namespace
}  // namespace qm::library_test
