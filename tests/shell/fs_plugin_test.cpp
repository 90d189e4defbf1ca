// The file-system plug-in on real folders: what its scope admits and refuses, and that the
// commands it admits do their work.

#include "platform/shell/plugins/fs_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace qm::shell;
using Json = nlohmann::json;

namespace {

struct Tree {
  fs::path base, app;
  fsplugin::Scope scope;
  Tree() {
    char tmpl[] = "/tmp/qm-fs-XXXXXX";
    base = mkdtemp(tmpl);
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
  ~Tree() { fs::remove_all(base); }

  qm::ipc::Response call(const std::string& cmd, const Json& args) const {
    qm::ipc::Request r;
    r.command = "plugin:fs|" + cmd;
    r.body = args.dump();
    return fsplugin::invoke(scope, cmd, r);
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  EXPECT_EQ(read(t.app / "x/y/z/n.txt"), "hello");
  ASSERT_TRUE(t.call("write_text_file", {{"path", app + "/x/y/z/n.txt"}, {"data", " world"},
                                         {"options", {{"append", true}}}}).ok);
  EXPECT_EQ(read(t.app / "x/y/z/n.txt"), "hello world");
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
  EXPECT_EQ(read(t.app / "raw file.bin"), std::string("\0\x01raw", 5));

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
  EXPECT_EQ(read(t.base / "outside/secret.txt"), "secret");

  // Moves, copies, listings and removal inside.
  ASSERT_TRUE(t.call("copy_file", {{"fromPath", app + "/top.txt"}, {"toPath", app + "/copy.txt"}}).ok);
  ASSERT_TRUE(t.call("rename", {{"oldPath", app + "/copy.txt"}, {"newPath", app + "/a/moved.txt"}}).ok);
  EXPECT_EQ(read(t.app / "a/moved.txt"), "top");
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
  EXPECT_EQ(read(t.app / "a/moved.txt"), "t");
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
