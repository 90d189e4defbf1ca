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

// A fresh folder tree with a plug-in scoped to one part of it. Member order matters: base is
// initialised from folder, so folder must come first, and since destruction runs in reverse, the
// plug-in is gone before the folder object.
struct Tree {
  qm::test::TempFolder folder{"fs"};
  fs::path base = folder.path(), app;
  fsplugin::Scope scope;
  std::unique_ptr<fsplugin::Plugin> plugin;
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
    // The variable has to be filled in before the next line, because the plug-in is constructed
    // from this scope. The patterns name only $APPDATA, so without a value they would have no
    // folder to stand for.
    scope.variables["$APPDATA"] = app.string();
    plugin = std::make_unique<fsplugin::Plugin>(scope);
  }

  // Sends a command the way a page would, with the arguments as JSON text in the body. The page
  // defaults to "p1", and handles are bound to the page that opened them, so a test that mixes
  // pages must pass the same page for every use of a rid.
  qm::ipc::Response call(const std::string& cmd, const Json& args, const std::string& page = "p1") const {
    qm::ipc::Request r;
    r.command = "plugin:fs|" + cmd;
    r.body = args.dump();
    r.page = page;
    return plugin->invoke(cmd, r);
  }
  // The success value of a call, parsed.
  Json ok(const std::string& cmd, const Json& args, const std::string& page = "p1") const {
    // A failed call is reported but does not stop the test: the caller gets a null Json back, and
    // later checks that use it, such as a rid, will fail as well. Look at the first failure in the
    // output.
    auto r = call(cmd, args, page);
    EXPECT_TRUE(r.ok) << cmd << " " << args.dump() << " -> " << r.json;
    return r.ok ? Json::parse(r.json) : Json();
  }
};

// Checks the exact answer or error for single calls. No row depends on an earlier one, and the
// tree is only read, so rows can be added or moved freely as long as they change nothing on disk.
TEST(FsPlugin, ScopeTable) {
  Tree t;
  const std::string app = t.app.string(), base = t.base.string();
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    std::string answer;  // the JSON answer, or the error text
  };
  // A relative path counts only with a baseDir, while an absolute one ignores it: "/etc/passwd"
  // with "appdata" is refused as "/etc/passwd", not looked up below the folder. A ".." is refused
  // even where it would land inside, as in "a/../top.txt". For "watch" with several paths, one
  // forbidden entry refuses the whole call, and the error names that entry.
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
      {"watch", {{"path", base + "/outside"}}, false, "forbidden path: " + base + "/outside"},
      {"watch", {{"paths", {app, app + "/escape"}}}, false, "forbidden path: " + app + "/escape"},
      {"open", {{"path", "/etc/passwd"}}, false, "forbidden path: /etc/passwd"},
      {"open", {{"path", app + "/escape/secret.txt"}}, false, "forbidden path: " + app + "/escape/secret.txt"},
      {"read_text_file_lines", {{"path", base + "/outside/secret.txt"}}, false,
       "forbidden path: " + base + "/outside/secret.txt"},
      {"read", {{"rid", 1}}, false, "no open file with rid 1"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args.dump() << " -> " << r.json;
    // Successes are compared as raw JSON text, so an expected string carries its own quotes, as in
    // "\"top\"". Errors are parsed first and compared as plain text, so their expected values
    // carry none.
    if (c.ok) {
      EXPECT_EQ(r.json, c.answer) << c.args.dump();
    } else {
      EXPECT_EQ(Json::parse(r.json), c.answer) << c.args.dump();
    }
  }
}

// The steps build on each other: files written early are appended to, copied, moved and cut later.
// The order of the blocks is therefore part of the test, and top.txt must survive the refused
// rename to serve as the source of the copy.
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
  // Each array element must fit in one byte, so 256 is the first value too large. The check that
  // follows shows that bad data is turned down before a file is created.
  EXPECT_FALSE(t.call("write_file", {{"path", app + "/bad.bin"}, {"data", {256}}}).ok);
  EXPECT_FALSE(fs::exists(t.app / "bad.bin"));

  // Raw bytes with the path in a header.
  qm::ipc::Request raw;
  raw.command = "plugin:fs|write_file";
  raw.raw = true;
  raw.body = std::string("\0\x01raw", 5);
  // Header values arrive percent-encoded. substr(1) drops the leading "/" because "%2F" already
  // stands for it, and "raw%20file.bin" must end up on disk as "raw file.bin". The body starts
  // with a zero byte, which is why its length, 5, is given explicitly.
  raw.headers["path"] = "%2F" + app.substr(1) + "%2Fraw%20file.bin";
  ASSERT_TRUE(t.plugin->invoke("write_file", raw).ok);
  EXPECT_EQ(read_file(t.app / "raw file.bin"), std::string("\0\x01raw", 5));

  // Refused writes create nothing, anywhere.
  const std::string outside = base + "/outside/new.txt";
  EXPECT_FALSE(t.call("write_text_file", {{"path", outside}, {"data", "x"}}).ok);
  EXPECT_FALSE(t.call("write_text_file", {{"path", app + "/escape/new.txt"}, {"data", "x"}}).ok);
  EXPECT_FALSE(t.call("mkdir", {{"path", base + "/outside/dir"}}).ok);
  // For commands with two paths, the destination is checked as well as the source: here the source
  // is allowed and only the target lies outside. A rename that removed its source before noticing
  // would be caught by the top.txt check below.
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
  // Collected into a set because a directory listing has no fixed order.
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

// Calls the matcher directly with path strings and creates no folder for them. "*" covers exactly
// one level, "**" any depth and also the folder itself, and the boundary is a whole path
// component, so "/data/apple/x" is not below "/data/app". A path matched by both lists is refused:
// deny wins over allow.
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
    // One scope is reused for all rows, so both lists must be overwritten each time; a deny list
    // left from an earlier row would spoil the next. The variables stay as set above.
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
  // Runs after the Tree constructor, so the folders it links to are in place. The targets
  // planted.txt and gone.txt are deliberately never created: a command that wrote through such a
  // link would make them appear, which the tests look for. The pipe is checked with EXPECT because
  // gtest's fatal assertions cannot be used in a constructor.
  Hazards() {
    fs::create_symlink(base / "outside/planted.txt", app / "dangling-out");
    fs::create_symlink(app / "gone.txt", app / "dangling-in");
    fs::create_symlink(app / "top.txt", app / "inner-link");
    fs::create_symlink(base / "outside/secret.txt", app / "file-out");
    EXPECT_EQ(::mkfifo((app / "fifo").c_str(), 0600), 0);
  }
  std::string at(const std::string& rel) const { return (app / rel).string(); }
};

// Lists one level only, and links appear under their own names without being followed. A set makes
// the comparison independent of listing order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Runs every hazardous call first and inspects the disk once at the end, so a stray file from any
// row shows up there. All rows share one tree, which works only because each of them is expected
// to fail and change nothing.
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
  // Which error a link gives depends on its target. file-out leads to an existing file outside, so
  // it resolves and is refused as a forbidden path. The dangling links resolve to nothing and give
  // the link error when opened or written, even dangling-in, whose missing target would lie
  // inside. mkdir and stat report the system's own texts instead, such as "File exists" for a name
  // already taken by a link.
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
      {"open", {{"path", h.at("fifo")}}, kPipe},
      {"open", {{"path", h.at("a")}}, kDir},
      {"open", {{"path", h.at("dangling-in")}}, kLink},
      {"open", {{"path", h.at("dangling-out")}, {"options", {{"write", true}, {"create", true}}}}, kLink},
      {"open", {{"path", h.at("file-out")}}, "forbidden path: " + h.at("file-out")},
      {"watch", {{"path", h.at("fifo")}}, kPipe},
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
    // Only a part of the text is compared, so the wording around it, such as a path, may vary.
    EXPECT_NE(text.find(c.error_part), std::string::npos) << c.cmd << " " << c.args.dump() << " -> " << text;
  }
  EXPECT_EQ(names_in(h.base / "outside"), (std::set<std::string>{"secret.txt"}));
  EXPECT_EQ(read_file(h.base / "outside/secret.txt"), "secret");
  // symlink_status looks at the entry itself. Plain exists would follow a link and report a
  // dangling one as absent, hiding something that had been created here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.app / "gone.txt")));
  EXPECT_FALSE(fs::exists(h.app / "copy.txt"));
  EXPECT_TRUE(fs::is_fifo(h.app / "fifo"));
  // A write that put a new file in place of the link would leave outside untouched and still be
  // wrong; this check catches that.
  EXPECT_TRUE(fs::is_symlink(h.app / "dangling-out"));
  EXPECT_EQ(read_file(h.app / "top.txt"), "top");
  // Refused writes must also leave no entry in the folder whose name contains this marker.
  for (const auto& n : names_in(h.app)) EXPECT_EQ(n.find(".qm-write-"), std::string::npos) << n;
}

TEST(FsPlugin, LinksAreSeenAsLinksAndInnerOnesLeadToTheirTarget) {
  Hazards h;
  // exists follows the link and finds no target, hence "false", while lstat on the same path
  // describes the link itself.
  EXPECT_EQ(h.call("exists", {{"path", h.at("dangling-out")}}).json, "false");
  EXPECT_EQ(Json::parse(h.call("lstat", {{"path", h.at("dangling-out")}}).json)["isSymlink"], true);
  std::map<std::string, Json> entries;
  for (const auto& e : Json::parse(h.call("read_dir", {{"path", h.app.string()}}).json))
    entries[e["name"].get<std::string>()] = e;
  // The three flags describe the entry, not its target: inner-link leads to a regular file yet has
  // isFile false. A named pipe is none of the three kinds, so all its flags are false.
  const Json link = {{"name", "inner-link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}};
  const Json pipe = {{"name", "fifo"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", false}};
  EXPECT_EQ(entries["inner-link"], link);
  EXPECT_EQ(entries["fifo"], pipe);
  // A link inside that leads to a file inside reads and writes that file; the link stays.
  EXPECT_EQ(h.call("read_text_file", {{"path", h.at("inner-link")}}).json, "\"top\"");
  // Writing has to reach top.txt through the link. Replacing the directory entry would instead
  // turn inner-link into a regular file and leave top.txt with its old content, so both are
  // checked.
  ASSERT_TRUE(h.call("write_text_file", {{"path", h.at("inner-link")}, {"data", "new"}}).ok);
  EXPECT_EQ(read_file(h.app / "top.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(h.app / "inner-link"));
  // Removing or renaming a link acts on the link, never on what it leads to.
  ASSERT_TRUE(h.call("remove", {{"path", h.at("file-out")}}).ok);
  ASSERT_TRUE(h.call("rename", {{"oldPath", h.at("dangling-out")}, {"newPath", h.at("moved")}}).ok);
  EXPECT_TRUE(fs::is_symlink(h.app / "moved"));
  // The hardest case for a recursive removal, since the link leads to a folder with a file in it.
  // Following it would delete secret.txt, which the next line would reveal.
  ASSERT_TRUE(h.call("remove", {{"path", h.at("escape")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_EQ(names_in(h.base / "outside"), (std::set<std::string>{"secret.txt"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.app / "file-out")));
}

// A named pipe with no writer must not hold a worker: the read answers at once with an error.
TEST(FsPlugin, ReadingANamedPipeAnswersWithoutWaitingForAWriter) {
  Hazards h;
  for (const char* cmd : {"read_text_file", "read_file"}) {
    // launch::async forces a separate thread. With a deferred launch the call would not start
    // until get() or wait(), so wait_for could never report ready.
    auto answer = std::async(std::launch::async, [&] { return h.call(cmd, {{"path", h.at("fifo")}}); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Free the blocked reader so the test can end, then fail.
      int fd = ::open((h.app / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing succeeds only while a reader has the pipe open, or is
      // waiting to open it, and otherwise returns -1. Closing the write end then gives the reader
      // end of file. The thread has to finish, because the destructor of a future from std::async
      // waits for it and FAIL would otherwise hang on return.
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
  // Gives 196615 bytes, seven past three blocks of 65536, so a reply assembled in pieces of that
  // size has to handle a short last piece. As 7 and 256 share no factor, the pattern runs through
  // all 256 byte values, zero included.
  for (int i = 0; i < 3 * 65536 + 7; ++i) bytes += static_cast<char>(i * 7 % 256);
  std::ofstream(t.app / "big.bin", std::ios::binary) << bytes;
  auto r = t.call("read_file", {{"path", (t.app / "big.bin").string()}});
  ASSERT_TRUE(r.ok);
  auto arr = Json::parse(r.json);
  // Must be fatal: the loop below indexes arr by the length of bytes. There the cast to unsigned
  // char is needed because char may be signed, which would turn 200 into -56.
  ASSERT_EQ(arr.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(arr[i].get<int>(), static_cast<unsigned char>(bytes[i])) << i;
  // The unnamed stream is closed at the end of the statement, leaving an empty file. Such a file
  // yields "[]" when read whole, and as a line stream no lines at all, with done set in the first
  // reply.
  std::ofstream(t.app / "empty.bin", std::ios::binary);
  EXPECT_EQ(t.call("read_file", {{"path", (t.app / "empty.bin").string()}}).json, "[]");
  auto rid = t.ok("read_text_file_lines", {{"path", (t.app / "empty.bin").string()}});
  EXPECT_EQ(t.ok("read_text_file_lines_next", {{"rid", rid}}), Json({{"lines", Json::array()}, {"done", true}}));
}

}  // namespace

namespace {

// Handles: a file read in pieces, positioned, written and cut through one rid, each mode
// holding to what it was opened for.
TEST(FsPluginHandles, ReadInPiecesSeekWriteAndTruncate) {
  Tree t;
  std::ofstream(t.app / "h.txt") << "0123456789";
  const std::string path = (t.app / "h.txt").string();
  auto rid = t.ok("open", {{"path", path}});
  // Bytes come back as numbers; a char literal such as '0' becomes the number 48 in the expected
  // array. Each read continues where the last one stopped: 4, 4, then the 2 that are left, then an
  // empty array, so a short reply is not an error.
  EXPECT_EQ(t.ok("read", {{"rid", rid}, {"len", 4}}), Json({'0', '1', '2', '3'}));
  EXPECT_EQ(t.ok("read", {{"rid", rid}, {"len", 4}}), Json({'4', '5', '6', '7'}));
  EXPECT_EQ(t.ok("read", {{"rid", rid}, {"len", 4}}), Json({'8', '9'}));
  EXPECT_EQ(t.ok("read", {{"rid", rid}, {"len", 4}}), Json::array());  // the end
  // Whence 2 counts from the end, and the answer is the new position from the start: 10 - 3 = 7.
  EXPECT_EQ(t.ok("seek", {{"rid", rid}, {"offset", -3}, {"whence", 2}}), 7);
  EXPECT_EQ(t.ok("read", {{"rid", rid}, {"len", 2}}), Json({'7', '8'}));
  EXPECT_EQ(t.ok("fstat", {{"rid", rid}})["size"], 10);
  // Opening without options gives a handle for reading only, so both changing commands are refused
  // on it.
  EXPECT_NE(t.call("write", {{"rid", rid}, {"data", {65}}}).json.find("not opened for writing"), std::string::npos);
  EXPECT_FALSE(t.call("ftruncate", {{"rid", rid}, {"len", 1}}).ok);

  auto w = t.ok("open", {{"path", path}, {"options", {{"read", true}, {"write", true}}}});
  EXPECT_EQ(t.ok("seek", {{"rid", w}, {"offset", 2}}), 2);
  // Overwrites in place and inserts nothing: 65 and 66 are "A" and "B" and replace the bytes at
  // positions 2 and 3, giving "01AB456789". Without a whence, the seek before it counted from the
  // start.
  EXPECT_EQ(t.ok("write", {{"rid", w}, {"data", {65, 66}}}), 2);
  EXPECT_EQ(t.ok("seek", {{"rid", w}, {"offset", 0}}), 0);
  EXPECT_EQ(t.ok("read", {{"rid", w}, {"len", 5}}), Json({'0', '1', 'A', 'B', '4'}));
  ASSERT_TRUE(t.call("ftruncate", {{"rid", w}, {"len", 3}}).ok);
  EXPECT_EQ(read_file(t.app / "h.txt"), "01A");

  // Raw bytes with the rid in a header, at the end of what is left.
  EXPECT_EQ(t.ok("seek", {{"rid", w}, {"offset", 0}, {"whence", 2}}), 3);
  qm::ipc::Request raw;
  raw.command = "plugin:fs|write";
  raw.raw = true;
  // The raw form also needs the page that opened the handle, since the rid alone is not enough to
  // find it.
  raw.page = "p1";
  raw.body = std::string("\0z", 2);
  raw.headers["rid"] = w.dump();
  EXPECT_EQ(t.plugin->invoke("write", raw).json, "2");
  EXPECT_EQ(read_file(t.app / "h.txt"), std::string("01A\0z", 5));

  // createNew makes a file that did not exist, and refuses one that does.
  auto n = t.ok("open", {{"path", (t.app / "new.txt").string()}, {"options", {{"createNew", true}}}});
  // createNew alone makes the handle writable; no write option was given. The data may be a string
  // as well as an array of numbers.
  EXPECT_EQ(t.ok("write", {{"rid", n}, {"data", "new"}}), 3);
  EXPECT_EQ(read_file(t.app / "new.txt"), "new");
  EXPECT_NE(t.call("open", {{"path", path}, {"options", {{"createNew", true}}}}).json.find("File exists"),
            std::string::npos);
  // The write option by itself does not create a missing file.
  EXPECT_FALSE(t.call("open", {{"path", (t.app / "absent.txt").string()}, {"options", {{"write", true}}}}).ok);
  EXPECT_FALSE(fs::exists(t.app / "absent.txt"));
}

// A rid belongs to its page: another page cannot use it, and a page's files close when it goes
// (or one by one); a page holds at most kMaxHandlesPerPage.
TEST(FsPluginHandles, HandlesBelongToTheirPageAndAreBounded) {
  Tree t;
  std::ofstream(t.app / "f.txt") << "abc";
  const Json args = {{"path", (t.app / "f.txt").string()}};
  auto rid = t.ok("open", args);
  auto other = t.call("read", {{"rid", rid}, {"len", 1}}, "p2");
  EXPECT_FALSE(other.ok);
  // The refusal is worded like that for an unknown rid, so a page does not learn that another page
  // holds it.
  EXPECT_EQ(Json::parse(other.json), "no open file with rid " + rid.dump());

  // Starts at 1 because rid already takes one place. After the loop the page is exactly full, and
  // the line stream tried next is refused, as it counts against the same limit.
  for (std::size_t i = 1; i < fsplugin::kMaxHandlesPerPage; ++i) ASSERT_TRUE(t.call("open", args).ok) << i;
  auto over = t.call("read_text_file_lines", args);
  EXPECT_FALSE(over.ok);
  // The number is written out in the expected text, so a change to kMaxHandlesPerPage has to be
  // made here too.
  EXPECT_EQ(Json::parse(over.json), "too many open files in this page (at most 64)");
  EXPECT_TRUE(t.call("open", args, "p2").ok);  // another page has its own

  qm::ipc::Request close;
  close.page = "p1";
  close.body = Json({{"rid", rid}}).dump();
  // Closing frees the rid for good: a second close fails, and so does a read.
  EXPECT_TRUE(t.plugin->close(close).ok);
  EXPECT_FALSE(t.plugin->close(close).ok);
  EXPECT_FALSE(t.call("read", {{"rid", rid}}).ok);
  EXPECT_TRUE(t.call("open", args).ok);  // the closed one's place is free again

  // The page is full again at this point. Opening the whole allowance once more succeeds only if
  // every handle was released, not just some.
  t.plugin->close_page("p1");
  for (std::size_t i = 0; i < fsplugin::kMaxHandlesPerPage; ++i) ASSERT_TRUE(t.call("open", args).ok) << i;
}

// A line stream answers whole lines in batches, "\r\n" and a last line without a break
// included, and closes itself once done.
TEST(FsPluginHandles, LineStreamInBatches) {
  Tree t;
  std::string text;
  for (int i = 0; i < 2500; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  text += "last";
  std::ofstream(t.app / "lines.txt", std::ios::binary) << text;
  auto rid = t.ok("read_text_file_lines", {{"path", (t.app / "lines.txt").string()}});
  std::vector<std::string> lines;
  for (int batch = 0;; ++batch) {
    // Keeps a stream that never reports done from looping forever. It allows ten replies, so 2501
    // lines fit only if a reply can carry at least 251; lowering kMaxLinesPerReply below that
    // needs a higher bound here.
    ASSERT_LT(batch, 10);
    auto next = t.ok("read_text_file_lines_next", {{"rid", rid}});
    EXPECT_LE(next["lines"].size(), fsplugin::kMaxLinesPerReply);
    // Lines are taken before done is looked at, since the last reply can carry both.
    for (const auto& l : next["lines"]) lines.push_back(l.get<std::string>());
    if (next["done"].get<bool>()) break;
  }
  ASSERT_EQ(lines.size(), 2501u);
  EXPECT_EQ(lines[0], "line 0");
  EXPECT_EQ(lines[1], "line 1");
  EXPECT_EQ(lines[2499], "line 2499");
  EXPECT_EQ(lines[2500], "last");
  EXPECT_FALSE(t.call("read_text_file_lines_next", {{"rid", rid}}).ok);  // closed when done
  // A stream is not a handle for read, and a handle is not a stream.
  auto s = t.ok("read_text_file_lines", {{"path", (t.app / "lines.txt").string()}});
  EXPECT_FALSE(t.call("read", {{"rid", s}, {"len", 1}}).ok);
  auto h = t.ok("open", {{"path", (t.app / "lines.txt").string()}});
  EXPECT_FALSE(t.call("read_text_file_lines_next", {{"rid", h}}).ok);
}

// Events of a watch, collected as the page would receive them.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> seen;  // page, payload
  // The returned function keeps a pointer to this object, so an Events must outlive the plug-in it
  // is given to. Declaring it before the plug-in, as the test below does, ensures that.
  fsplugin::PageEmitter emitter() {
    return [this](const std::string& page, std::string_view event, std::string payload) {
      EXPECT_EQ(event, fsplugin::kWatchEvent);
      // Guards seen, which the emitter fills while the test's own thread reads it.
      std::lock_guard lock(mu);
      seen.emplace_back(page, Json::parse(payload));
      cv.notify_all();
    };
  }
  bool wait_for(const std::string& page, const std::string& kind, const fs::path& path) {
    std::unique_lock lock(mu);
    // Searches everything received so far, not only new events, so one that arrived before the
    // call still counts. Extra events are ignored. After 30 seconds without a match the result is
    // false.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [p, e] : seen)
        if (p == page && e["kind"] == kind && e["path"] == path.string()) return true;
      return false;
    });
  }
};

TEST(FsPluginWatches, EventsReachTheWatchingPageAndNewFoldersAreWatched) {
  Tree t;
  Events events;
  // A plug-in of its own, because the one in Tree was built without an emitter. It uses the same
  // scope.
  fsplugin::Plugin plugin(t.scope, events.emitter());
  auto call = [&](const std::string& cmd, const Json& args, const std::string& page = "p1") {
    qm::ipc::Request r;
    r.body = args.dump();
    r.page = page;
    return plugin.invoke(cmd, r);
  };
  auto w = call("watch", {{"path", t.app.string()}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(w.ok) << w.json;
  std::ofstream(t.app / "top.txt", std::ios::app) << " more";
  EXPECT_TRUE(events.wait_for("p1", "modify", t.app / "top.txt"));
  std::ofstream(t.app / "a/b/c/deep.txt", std::ios::app) << " more";  // an existing subfolder
  EXPECT_TRUE(events.wait_for("p1", "modify", t.app / "a/b/c/deep.txt"));
  fs::create_directory(t.app / "fresh");
  // The file inside is made only after the folder's own event has arrived, and the test stops here
  // if it does not, as the next step would then prove nothing.
  ASSERT_TRUE(events.wait_for("p1", "create", t.app / "fresh"));
  std::ofstream(t.app / "fresh/inside.txt") << "x";  // a folder made after the watch began
  EXPECT_TRUE(events.wait_for("p1", "create", t.app / "fresh/inside.txt"));
  fs::remove(t.app / "top.txt");
  EXPECT_TRUE(events.wait_for("p1", "remove", t.app / "top.txt"));
  {
    // The watch is still active and may add events, so the lock is held for the whole loop. Each
    // event must carry the id that the watch call answered with, which is how a page tells its
    // watches apart.
    std::lock_guard lock(events.mu);
    for (const auto& [page, e] : events.seen) {
      EXPECT_EQ(page, "p1");
      EXPECT_EQ(e["id"], Json::parse(w.json));
    }
  }
  // Watches per page are bounded; an unwatched id is refused.
  EXPECT_TRUE(call("unwatch", {{"rid", Json::parse(w.json)}}).ok);
  EXPECT_FALSE(call("unwatch", {{"rid", Json::parse(w.json)}}).ok);
  // Starts at 0 because the first watch has just been ended. Watching the same folder again takes
  // a new place each time, so one folder is enough to reach the limit.
  for (std::size_t i = 0; i < fsplugin::kMaxWatchesPerPage; ++i)
    ASSERT_TRUE(call("watch", {{"path", (t.app / "a").string()}}).ok) << i;
  auto over = call("watch", {{"path", (t.app / "a").string()}});
  EXPECT_EQ(Json::parse(over.json), "too many watches in this page (at most 16)");
  plugin.close_page("p1");
  // Succeeds only if closing the page gave its places back.
  EXPECT_TRUE(call("watch", {{"path", (t.app / "a").string()}}).ok);
}

}  // namespace
