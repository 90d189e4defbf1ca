// The file-system plug-in on real folders: what its scope admits and refuses, and that the
// commands it admits do their work.

#include "platform/shell/plugins/fs_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using qm::test::read_file;
using namespace qm::shell;
using Json = nlohmann::json;

namespace {

struct Tree {
  qm::test::TempFolder folder{"fs"};
  fs::path base = folder.path(), app;
  fsplugin::Scope scope;
  Tree() {
    app = base / "app.quillmere.desktop";
    fs::create_directories(app / "a/b/c");
    fs::create_directories(base / "outside");
    fs::create_directories(base / "app.quillmere.desktop2");
    std::ofstream(app / "top.txt") << "top";
    std::ofstream(app / "a/b/c/deep.txt") << "deep";
    std::ofstream(base / "outside/secret.txt") << "secret";
    std::ofstream(base / "app.quillmere.desktop2/near.txt") << "near";
    fs::create_symlink(base / "outside", app / "escape");
    // The same grant the application gives: the folder and everything below it, twice over.
    scope.allow = {"$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"};
    scope.variables["$APPDATA"] = app.string();
  }

  qm::ipc::Response call(const std::string& cmd, const Json& args) const {
    qm::ipc::Request r;
    r.command = "plugin:fs|" + cmd;
    r.body = args.dump();
    return fsplugin::invoke(scope, cmd, r);
  }
};

TEST(FsPlugin, ScopeTable) {
  Tree t;
  const std::string app = t.app.string(), base = t.base.string();
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    std::string answer;  // the JSON answer, or the error text
  };
  const Case cases[] = {
      {"read_text_file", {{"path", app + "/top.txt"}}, true, "\"top\""},
      {"read_text_file", {{"path", app + "/a/b/c/deep.txt"}}, true, "\"deep\""},
      {"read_text_file", {{"path", "a/b/c/deep.txt"}, {"options", {{"baseDir", "appdata"}}}}, true, "\"deep\""},
      {"read_text_file", {{"path", "AppData.txt"}, {"options", {{"baseDir", "home"}}}}, false,
       "unknown base directory: home"},
      {"read_text_file", {{"path", "/etc/passwd"}}, false, "forbidden path: /etc/passwd"},
      {"read_text_file", {{"path", "/etc/passwd"}, {"options", {{"baseDir", "appdata"}}}}, false,
       "forbidden path: /etc/passwd"},
      {"read_text_file", {{"path", base + "/outside/secret.txt"}}, false,
       "forbidden path: " + base + "/outside/secret.txt"},
      {"read_text_file", {{"path", app + "/../outside/secret.txt"}}, false,
       "forbidden path: " + app + "/../outside/secret.txt"},
      {"read_text_file", {{"path", app + "/a/../top.txt"}}, false,
       "forbidden path: " + app + "/a/../top.txt"},
      {"read_text_file", {{"path", app + "/escape/secret.txt"}}, false,
       "forbidden path: " + app + "/escape/secret.txt"},
      {"read_text_file", {{"path", base + "/app.quillmere.desktop2/near.txt"}}, false,
       "forbidden path: " + base + "/app.quillmere.desktop2/near.txt"},
      {"read_text_file", {{"path", "top.txt"}}, false, "forbidden path: top.txt"},
      {"exists", {{"path", app}}, true, "true"},
      {"exists", {{"path", app + "/nope"}}, true, "false"},
      {"exists", {{"path", base}}, false, "forbidden path: " + base},
      {"read_text_file", Json::object(), false, "missing field `path`"},
      {"watch", {{"path", app}}, false, "watch is not supported"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args.dump() << " -> " << r.json;
    if (c.ok) {
      EXPECT_EQ(r.json, c.answer) << c.args.dump();
    } else {
      EXPECT_EQ(Json::parse(r.json), c.answer) << c.args.dump();
    }
  }
}

TEST(FsPlugin, WritesStayInsideAndLeaveNothingOutside) {
  Tree t;
  const std::string app = t.app.string(), base = t.base.string();
  ASSERT_TRUE(t.call("mkdir", {{"path", app + "/x/y/z"}, {"options", {{"recursive", true}}}}).ok);
  ASSERT_TRUE(t.call("write_text_file", {{"path", app + "/x/y/z/n.txt"}, {"data", "hello"}}).ok);
  EXPECT_EQ(read_file(t.app / "x/y/z/n.txt"), "hello");
  ASSERT_TRUE(t.call("write_text_file", {{"path", app + "/x/y/z/n.txt"}, {"data", " world"},
                                         {"options", {{"append", true}}}}).ok);
  EXPECT_EQ(read_file(t.app / "x/y/z/n.txt"), "hello world");
  ASSERT_TRUE(t.call("write_file", {{"path", app + "/bytes.bin"}, {"data", {0, 1, 255}}}).ok);
  EXPECT_EQ(t.call("read_file", {{"path", app + "/bytes.bin"}}).json, "[0,1,255]");
  EXPECT_FALSE(t.call("write_file", {{"path", app + "/bad.bin"}, {"data", {256}}}).ok);
  EXPECT_FALSE(fs::exists(t.app / "bad.bin"));

  // Raw bytes with the path in a header.
  qm::ipc::Request raw;
  raw.command = "plugin:fs|write_file";
  raw.raw = true;
  raw.body = std::string("\0\x01raw", 5);
  raw.headers["path"] = "%2F" + app.substr(1) + "%2Fraw%20file.bin";
  ASSERT_TRUE(fsplugin::invoke(t.scope, "write_file", raw).ok);
  EXPECT_EQ(read_file(t.app / "raw file.bin"), std::string("\0\x01raw", 5));

  // Refused writes create nothing, anywhere.
  const std::string outside = base + "/outside/new.txt";
  EXPECT_FALSE(t.call("write_text_file", {{"path", outside}, {"data", "x"}}).ok);
  EXPECT_FALSE(t.call("write_text_file", {{"path", app + "/escape/new.txt"}, {"data", "x"}}).ok);
  EXPECT_FALSE(t.call("mkdir", {{"path", base + "/outside/dir"}}).ok);
  EXPECT_FALSE(t.call("copy_file", {{"fromPath", app + "/top.txt"}, {"toPath", outside}}).ok);
  EXPECT_FALSE(t.call("rename", {{"oldPath", app + "/top.txt"}, {"newPath", outside}}).ok);
  EXPECT_FALSE(t.call("remove", {{"path", base + "/outside/secret.txt"}}).ok);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(t.base / "outside/dir"));
  EXPECT_TRUE(fs::exists(t.app / "top.txt"));
  EXPECT_EQ(read_file(t.base / "outside/secret.txt"), "secret");

  // Moves, copies, listings and removal inside.
  ASSERT_TRUE(t.call("copy_file", {{"fromPath", app + "/top.txt"}, {"toPath", app + "/copy.txt"}}).ok);
  ASSERT_TRUE(t.call("rename", {{"oldPath", app + "/copy.txt"}, {"newPath", app + "/a/moved.txt"}}).ok);
  EXPECT_EQ(read_file(t.app / "a/moved.txt"), "top");
  auto list = Json::parse(t.call("read_dir", {{"path", app + "/a"}}).json);
  std::set<std::string> names;
  for (const auto& e : list) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"b", "moved.txt"}));
  auto info = Json::parse(t.call("stat", {{"path", app + "/a/moved.txt"}}).json);
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["size"], 3);
  auto link = Json::parse(t.call("lstat", {{"path", app + "/a"}}).json);
  EXPECT_EQ(link["isDirectory"], true);
  ASSERT_TRUE(t.call("truncate", {{"path", app + "/a/moved.txt"}, {"len", 1}}).ok);
  EXPECT_EQ(read_file(t.app / "a/moved.txt"), "t");
  EXPECT_FALSE(t.call("remove", {{"path", app + "/a"}}).ok);  // not empty, not recursive
  ASSERT_TRUE(t.call("remove", {{"path", app + "/a"}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(t.app / "a"));
  EXPECT_TRUE(fs::exists(t.base / "outside/secret.txt"));  // the link inside was not followed out
}

TEST(FsPlugin, PatternForms) {
  fsplugin::Scope s;
  s.variables["$APPDATA"] = "/data/app";
  struct Case {
    std::vector<std::string> allow, deny;
    std::string path;
    bool admitted;
  };
  const Case cases[] = {
      {{"$APPDATA"}, {}, "/data/app", true},
      {{"$APPDATA"}, {}, "/data/app/x", false},
      {{"$APPDATA/*"}, {}, "/data/app/x", true},
      {{"$APPDATA/*"}, {}, "/data/app/x/y", false},
      {{"$APPDATA/**"}, {}, "/data/app/x/y/z", true},
      {{"$APPDATA/**"}, {}, "/data/app", true},
      {{"$APPDATA/**"}, {}, "/data/apple/x", false},
      {{"$APPDATA/**"}, {"$APPDATA/secret/**"}, "/data/app/secret/k", false},
      {{"$APPDATA/**"}, {"$APPDATA/secret/**"}, "/data/app/public/k", true},
      {{"$APPDATA/*.png"}, {}, "/data/app/a.png", true},
      {{"$APPDATA/*.png"}, {}, "/data/app/a.jpg", false},
      {{"$APPCACHE/**"}, {}, "/data/app/x", false},  // an unknown variable admits nothing
  };
  for (const auto& c : cases) {
    s.allow = c.allow;
    s.deny = c.deny;
    EXPECT_EQ(fsplugin::admits(s, c.path), c.admitted) << c.allow[0] << " " << c.path;
  }
}

}  // namespace

namespace {

// Links that dangle or lead out, a named pipe and a folder where files are expected: every
// command refuses them with a clear error and nothing appears outside the folder.
struct Hazards : Tree {
  Hazards() {
    fs::create_symlink(base / "outside/planted.txt", app / "dangling-out");
    fs::create_symlink(app / "gone.txt", app / "dangling-in");
    fs::create_symlink(app / "top.txt", app / "inner-link");
    fs::create_symlink(base / "outside/secret.txt", app / "file-out");
    EXPECT_EQ(::mkfifo((app / "fifo").c_str(), 0600), 0);
  }
  std::string at(const std::string& rel) const { return (app / rel).string(); }
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(FsPlugin, RefusesLinksPipesAndFoldersWithClearErrors) {
  Hazards h;
  const std::string kLink = "symbolic link not followed", kPipe = "not a regular file (named pipe)",
                    kDir = "not a regular file (directory)";
  const Json append = {{"append", true}};
  struct Case {
    std::string cmd;
    Json args;
    std::string error_part;  // a part of the error text
  };
  const Case cases[] = {
      {"write_text_file", {{"path", h.at("dangling-out")}, {"data", "x"}, {"options", append}}, kLink},
      {"write_text_file", {{"path", h.at("dangling-out")}, {"data", "x"}}, kLink},
      {"write_file", {{"path", h.at("dangling-in")}, {"data", {1}}}, kLink},
      {"write_file", {{"path", h.at("dangling-in")}, {"data", {1}}, {"options", append}}, kLink},
      {"create", {{"path", h.at("dangling-out")}}, kLink},
      {"copy_file", {{"fromPath", h.at("top.txt")}, {"toPath", h.at("dangling-out")}}, kLink},
      {"copy_file", {{"fromPath", h.at("fifo")}, {"toPath", h.at("copy.txt")}}, kPipe},
      {"copy_file", {{"fromPath", h.at("a")}, {"toPath", h.at("copy.txt")}}, kDir},
      {"copy_file", {{"fromPath", h.at("top.txt")}, {"toPath", h.at("a")}}, kDir},
      {"copy_file", {{"fromPath", h.at("top.txt")}, {"toPath", h.at("fifo")}}, kPipe},
      {"read_text_file", {{"path", h.at("fifo")}}, kPipe},
      {"read_file", {{"path", h.at("fifo")}}, kPipe},
      {"read_text_file_lines", {{"path", h.at("fifo")}}, kPipe},
      {"read_text_file", {{"path", h.at("a")}}, kDir},
      {"read_file", {{"path", h.at("dangling-in")}}, kLink},
      {"write_text_file", {{"path", h.at("fifo")}, {"data", "x"}}, kPipe},
      {"write_text_file", {{"path", h.at("fifo")}, {"data", "x"}, {"options", append}}, kPipe},
      {"write_text_file", {{"path", h.at("a")}, {"data", "x"}}, kDir},
      {"truncate", {{"path", h.at("fifo")}}, kPipe},
      {"truncate", {{"path", h.at("a")}}, kDir},
      {"size", {{"path", h.at("fifo")}}, kPipe},
      {"read_dir", {{"path", h.at("fifo")}}, "Not a directory"},
      {"read_dir", {{"path", h.at("top.txt")}}, "Not a directory"},
      {"mkdir", {{"path", h.at("dangling-out/sub")}, {"options", {{"recursive", true}}}}, "No such file"},
      {"mkdir", {{"path", h.at("dangling-out")}}, "File exists"},
      {"stat", {{"path", h.at("dangling-out")}}, "No such file or directory"},
      {"read_text_file", {{"path", h.at("file-out")}}, "forbidden path: " + h.at("file-out")},
      {"write_text_file", {{"path", h.at("file-out")}, {"data", "x"}}, "forbidden path: " + h.at("file-out")},
      {"copy_file", {{"fromPath", h.at("file-out")}, {"toPath", h.at("copy.txt")}}, "forbidden path"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    auto text = Json::parse(r.json).get<std::string>();
    EXPECT_NE(text.find(c.error_part), std::string::npos) << c.cmd << " " << c.args.dump() << " -> " << text;
  }
  EXPECT_EQ(names_in(h.base / "outside"), (std::set<std::string>{"secret.txt"}));
  EXPECT_EQ(read_file(h.base / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.app / "gone.txt")));
  EXPECT_FALSE(fs::exists(h.app / "copy.txt"));
  EXPECT_TRUE(fs::is_fifo(h.app / "fifo"));
  EXPECT_TRUE(fs::is_symlink(h.app / "dangling-out"));
  EXPECT_EQ(read_file(h.app / "top.txt"), "top");
  for (const auto& n : names_in(h.app)) EXPECT_EQ(n.find(".qm-write-"), std::string::npos) << n;
}

TEST(FsPlugin, LinksAreSeenAsLinksAndInnerOnesLeadToTheirTarget) {
  Hazards h;
  EXPECT_EQ(h.call("exists", {{"path", h.at("dangling-out")}}).json, "false");
  EXPECT_EQ(Json::parse(h.call("lstat", {{"path", h.at("dangling-out")}}).json)["isSymlink"], true);
  std::map<std::string, Json> entries;
  for (const auto& e : Json::parse(h.call("read_dir", {{"path", h.app.string()}}).json))
    entries[e["name"].get<std::string>()] = e;
  const Json link = {{"name", "inner-link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}};
  const Json pipe = {{"name", "fifo"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", false}};
  EXPECT_EQ(entries["inner-link"], link);
  EXPECT_EQ(entries["fifo"], pipe);
  // A link inside that leads to a file inside reads and writes that file; the link stays.
  EXPECT_EQ(h.call("read_text_file", {{"path", h.at("inner-link")}}).json, "\"top\"");
  ASSERT_TRUE(h.call("write_text_file", {{"path", h.at("inner-link")}, {"data", "new"}}).ok);
  EXPECT_EQ(read_file(h.app / "top.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(h.app / "inner-link"));
  // Removing or renaming a link acts on the link, never on what it leads to.
  ASSERT_TRUE(h.call("remove", {{"path", h.at("file-out")}}).ok);
  ASSERT_TRUE(h.call("rename", {{"oldPath", h.at("dangling-out")}, {"newPath", h.at("moved")}}).ok);
  EXPECT_TRUE(fs::is_symlink(h.app / "moved"));
  ASSERT_TRUE(h.call("remove", {{"path", h.at("escape")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_EQ(names_in(h.base / "outside"), (std::set<std::string>{"secret.txt"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.app / "file-out")));
}

// A named pipe with no writer must not hold a worker: the read answers at once with an error.
TEST(FsPlugin, ReadingANamedPipeAnswersWithoutWaitingForAWriter) {
  Hazards h;
  for (const char* cmd : {"read_text_file", "read_file"}) {
    auto answer = std::async(std::launch::async, [&] { return h.call(cmd, {{"path", h.at("fifo")}}); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Free the blocked reader so the test can end, then fail.
      int fd = ::open((h.app / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      answer.wait();
      FAIL() << cmd << " blocked on the named pipe";
    }
    auto r = answer.get();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.json.find("named pipe"), std::string::npos) << r.json;
  }
}

TEST(FsPlugin, ReadFileRepliesWithEveryByte) {
  Tree t;
  std::string bytes;
  for (int i = 0; i < 3 * 65536 + 7; ++i) bytes += static_cast<char>(i * 7 % 256);
  std::ofstream(t.app / "big.bin", std::ios::binary) << bytes;
  auto r = t.call("read_file", {{"path", (t.app / "big.bin").string()}});
  ASSERT_TRUE(r.ok);
  auto arr = Json::parse(r.json);
  ASSERT_EQ(arr.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(arr[i].get<int>(), static_cast<unsigned char>(bytes[i])) << i;
  std::ofstream(t.app / "empty.bin", std::ios::binary);
  EXPECT_EQ(t.call("read_file", {{"path", (t.app / "empty.bin").string()}}).json, "[]");
  EXPECT_EQ(t.call("read_text_file_lines", {{"path", (t.app / "empty.bin").string()}}).json, "[]");
}

}  // namespace
