// Tool-definition files: names, the file form, whole-folder replacement, and folders that a
// server's name cannot turn into a way out of the tools folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/mcp/refresh.h"
#include "src/mcp/tool_files.h"
#include "tests/support/temp_folder.h"

namespace qm::mcp {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Runs the tool-file writer against real temporary folders and compares what lands on disk with
// the naming, rendering and path functions. A write takes the tools folder, a server name and a
// list of tools, and gives back that server's folder or an error the tests print. Writer and path
// lookup have to agree on the replaced or shortened names, so some tests find files through the
// computed path. The listing helper reads one folder without descending, and comparing it with an
// exact set exposes both missing entries and leftovers.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(ToolFiles, NameReplacementTable) {
  struct Case {
    std::string in, out;
  };
  // Replacement goes character by character: six forbidden characters give six underscores, and
  // the control bytes 0x01 and 0x7f give one each. Spaces, dots and accented letters stay.
  const Case cases[] = {
      {"Files: main", "Files_ main"},  {"read/file", "read_file"},      {"a:b", "a_b"},
      {"a?b", "a_b"},                  {"\"*<>|\\", "______"},          {std::string("x\x01y\x7fz"), "x_y_z"},
      {"Ünïcode. Sp ace", "Ünïcode. Sp ace"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_name(c.in), c.out) << c.in;
  // Joined to the tools folder, an empty name or "." would mean that folder itself and ".." its
  // parent, so these get bracketed names. "/" needs no special case because replacement already
  // turns it into "_", and three dots are an ordinary name.
  EXPECT_EQ(server_folder_name(""), "(empty)");
  EXPECT_EQ(server_folder_name("."), "(dot)");
  EXPECT_EQ(server_folder_name(".."), "(dotdot)");
  EXPECT_EQ(server_folder_name("/"), "_");
  EXPECT_EQ(server_folder_name("..."), "...");
}

// A server may name a tool (or itself) with thousands of characters: the file names are cut to
// fit the file system, stay distinct, and the reader's path names the file the writer wrote, so
// the server's other tools are written too.
TEST(ToolFiles, NamesTooLongForAFileNameAreShortenedAndStayDistinct) {
  qm::test::TempFolder dir("tools");
  const std::string server(3000, 's');
  // These two differ only in character 4001, so a plain cut to a common length would give both the
  // same file and lose one tool.
  const std::string a = std::string(4000, 'x') + "a";
  const std::string b = std::string(4000, 'x') + "b";
  std::string accented;
  // An é takes more than one byte in UTF-8, so a cut at a fixed byte count could fall inside one.
  for (int i = 0; i < 1000; ++i) accented += "é";
  std::vector<json> tools;
  for (const auto& n : {a, b, accented, std::string("echo")}) tools.push_back({{"name", n}, {"inputSchema", {{"type", "object"}}}});
  auto written = write_tool_definitions(dir.path(), server, tools);
  ASSERT_TRUE(written) << written.error();
  std::set<fs::path> paths;
  for (const auto& n : {a, b, accented, std::string("echo")}) {
    const fs::path p = tool_definition_path(dir.path(), server, n);
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    // size() counts bytes, and 255 is the usual file system limit for one path component, with the
    // extension included.
    EXPECT_LE(p.filename().string().size(), 255u);
    EXPECT_LE(p.parent_path().filename().string().size(), 255u);
    paths.insert(p);
  }
  EXPECT_EQ(paths.size(), 4u);
  EXPECT_EQ(tool_definition_path(dir.path(), server, "echo").filename(), "echo.json");
  // The cut keeps whole characters: the shortened name is still UTF-8.
  const std::string stem = tool_definition_path(dir.path(), server, accented).filename().string();
  EXPECT_TRUE(stem.starts_with("éé"));
  // dump() throws on invalid UTF-8, so half a character at the cut would fail here.
  EXPECT_EQ(json(stem).dump(), "\"" + stem + "\"");
}

TEST(ToolFiles, FileFormIsSortedTwoSpaceJsonWithTheDeclaredMembersOnly) {
  json tool = {{"name", "read/file"},
               {"title", "Read"},
               {"inputSchema", {{"type", "object"}, {"properties", json::object()}, {"b", 1}, {"a", json::array()}}},
               {"annotations", {{"readOnlyHint", true}}},
               {"outputSchema", {{"type", "object"}}},
               {"icons", json::array({"x"})},
               {"_meta", {{"k", 1}}}};
  // The absent description is written as null, while icons and _meta are dropped although the tool
  // has them. Sorting reaches nested objects too: a, b, properties, type.
  EXPECT_EQ(render_tool_definition(tool),
            "{\n"
            "  \"annotations\": {\n"
            "    \"readOnlyHint\": true\n"
            "  },\n"
            "  \"description\": null,\n"
            "  \"inputSchema\": {\n"
            "    \"a\": [],\n"
            "    \"b\": 1,\n"
            "    \"properties\": {},\n"
            "    \"type\": \"object\"\n"
            "  },\n"
            "  \"name\": \"read/file\",\n"
            "  \"outputSchema\": {\n"
            "    \"type\": \"object\"\n"
            "  },\n"
            "  \"title\": \"Read\"\n"
            "}");
  // Unlike the description, an absent title, annotations or outputSchema gets no key at all.
  auto bare = json::parse(render_tool_definition({{"name", "t"}, {"description", "d"}, {"inputSchema", json::object()}}));
  EXPECT_EQ(bare, json({{"description", "d"}, {"inputSchema", json::object()}, {"name", "t"}}));
}

TEST(ToolFiles, AWriteReplacesTheServersFolderWhole) {
  test::TempFolder tmp("mcp-tools");
  const fs::path dir = tmp / "mcp-tools";
  // "a:b" and "a?b" both become a_b.json, so three tools leave two files and the later tool in the
  // list wins.
  std::vector<json> first = {{{"name", "a:b"}, {"description", "first"}}, {{"name", "a?b"}, {"description", "second"}},
                             {{"name", "read/file"}}};
  auto folder = write_tool_definitions(dir, "Files: main", first);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "Files_ main");
  EXPECT_EQ(names_in(*folder), (std::set<std::string>{"a_b.json", "read_file.json"}));
  EXPECT_EQ(json::parse(test::read_file(*folder / "a_b.json"))["description"], "second");
  // Replacement affects the file name alone; the content keeps the name the server declared.
  EXPECT_EQ(json::parse(test::read_file(*folder / "read_file.json"))["name"], "read/file");
  EXPECT_EQ(tool_definition_path(dir, "Files: main", "read/file"), *folder / "read_file.json");

  // An empty list still counts as a write: the old files go, but the server's folder stays and is
  // empty.
  ASSERT_TRUE(write_tool_definitions(dir, "Files: main", {}));
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_TRUE(names_in(*folder).empty());
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"Files_ main"}));  // no staging left behind
}

TEST(ToolFiles, DotNamesGetAFolderOfTheirOwnAndRemoveNothingElse) {
  test::TempFolder tmp("mcp-tools");
  const fs::path dir = tmp / "app" / "mcp-tools";
  // These two files are the witnesses: replacing the folder ".." unchanged would remove keep.txt,
  // and replacing "." would remove other/t.json.
  tmp.write("app/keep.txt", "outside the tools folder");
  tmp.write("app/mcp-tools/other/t.json", "{}");
  for (std::string name : {"..", ".", "", "\x01"}) {
    auto folder = write_tool_definitions(dir, name, {{{"name", "t"}}});
    ASSERT_TRUE(folder) << folder.error();
    // The folder must be a direct child of the tools folder, neither that folder itself nor
    // something above it.
    EXPECT_EQ(folder->parent_path(), dir) << name;
    EXPECT_TRUE(fs::exists(*folder / "t.json")) << name;
    ASSERT_TRUE(write_tool_definitions(dir, name, {}));  // the second write removes the first
  }
  EXPECT_EQ(test::read_file(tmp / "app/keep.txt"), "outside the tools folder");
  EXPECT_EQ(test::read_file(dir / "other/t.json"), "{}");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"other", "(dotdot)", "(dot)", "(empty)", "_"}));
}

TEST(ToolFiles, APlantedLinkIsReplacedWithoutTouchingWhatItNames) {
  test::TempFolder tmp("mcp-tools");
  const fs::path dir = tmp / "mcp-tools";
  tmp.write("victim/precious.txt", "mine");
  fs::create_directories(dir);
  // Following this link while clearing or filling "srv" would delete precious.txt or drop t.json
  // beside it, and the last two checks catch either.
  fs::create_directory_symlink(tmp / "victim", dir / "srv");
  auto folder = write_tool_definitions(dir, "srv", {{{"name", "t"}}});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_FALSE(fs::is_symlink(*folder));
  EXPECT_EQ(test::read_file(tmp / "victim/precious.txt"), "mine");
  EXPECT_EQ(names_in(tmp / "victim"), (std::set<std::string>{"precious.txt"}));
}

TEST(ToolFiles, WritesOfOneServerAtTheSameTimeLeaveOneWholeFolder) {
  test::TempFolder tmp("mcp-tools");
  const fs::path dir = tmp / "mcp-tools";
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      std::vector<json> tools;
      // Writer w declares w + 1 tools, so the file count reveals whose list it is: writer 3 makes
      // w3-0 to w3-3, four files.
      for (int i = 0; i <= w; ++i) tools.push_back({{"name", "w" + std::to_string(w) + "-" + std::to_string(i)}});
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(write_tool_definitions(dir, "srv", tools));
    });
  }
  for (auto& t : writers) t.join();
  auto files = names_in(dir / "srv");
  // Stops the test before begin() is dereferenced on an empty set.
  ASSERT_FALSE(files.empty());
  // Every file comes from one writer's list, and that whole list is there.
  std::string writer = files.begin()->substr(0, files.begin()->find('-'));
  for (const auto& f : files) EXPECT_EQ(f.substr(0, f.find('-')), writer);
  // For "w3", substr(1) gives "3", so four files are expected. Which writer finishes last is left
  // open.
  EXPECT_EQ(files.size(), static_cast<std::size_t>(std::stoi(writer.substr(1)) + 1));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"srv"}));
}

TEST(ToolFiles, TheFallbackFolderIsPrivate) {
  fs::path dir = mcp_tools_dir(std::nullopt);
  EXPECT_EQ(dir.filename(), "mcp-tools");
  struct stat st {};
  ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode, leaving the permissions: full access for the
  // owner, none for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(dir.parent_path().filename(), "quillmere-mcp-tools");
  EXPECT_EQ(mcp_tools_dir(fs::path("/data/local")), fs::path("/data/local/mcp-tools"));
  // The fallback's parent folder exists on disk after the call, so the test removes it; the
  // error_code form keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(dir.parent_path(), ec);
}

TEST(ToolFiles, ARewriteSendsTheEventEvenWhenTheFilesCannotBeWritten) {
  test::TempFolder tmp("mcp-tools");
  tmp.write("blocked", "a file where the tools folder should be");
  std::vector<std::pair<std::string, std::string>> events;
  EventSender emit = [&](std::string_view e, std::string p) { events.emplace_back(std::string(e), std::move(p)); };
  McpTool t;
  t.name = "echo";
  t.raw = {{"name", "echo"}, {"description", "Echoes"}, {"inputSchema", json::object()}};
  // Listing the same tool twice shows that tool_count is the length of the list, 2, and not the
  // number of files, since both go to echo.json.
  rewrite_tool_definitions(tmp / "ok", emit, ToolListUpdate{"id-1", "Srv", {t, t}});
  rewrite_tool_definitions(tmp / "blocked", emit, ToolListUpdate{"id-2", "Srv", {t}});
  // Checked without waiting, so both events must have been sent by the time the rewrites return.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "mcp-tools-changed");
  EXPECT_EQ(json::parse(events[0].second), json({{"server_id", "id-1"}, {"server_name", "Srv"}, {"tool_count", 2}}));
  EXPECT_EQ(json::parse(events[1].second)["tool_count"], 1);
  EXPECT_EQ(json::parse(test::read_file(tmp / "ok/Srv/echo.json"))["description"], "Echoes");
}

}  // namespace
}  // namespace qm::mcp
