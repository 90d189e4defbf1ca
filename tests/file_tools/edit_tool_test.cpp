/*
 * Runs the edit tool on real files in a temporary folder and checks both the reply text and the
 * content left on disk. Arguments come either as one old_string/new_string pair or as an edits
 * array; run takes them as a struct, while call reads them from JSON. The tool keeps state between
 * runs, namely what it last wrote and repeated edits without effect, so the order of runs within a
 * test matters. The last test checks that replies about a file blocked for reading carry none of
 * its content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent-core/tools/files/anchors.h"
#include "agent-core/tools/files/content_registry.h"
#include "agent-core/tools/files/edit_tool.h"
#include "tests/support/temp_folder.h"

namespace qm::file_tools {
namespace {

namespace fs = std::filesystem;
using qm::test::read_file;

// Binary mode keeps newlines as given, and opening truncates, so a second call replaces the whole
// text. The stream is a temporary, so the file is flushed and closed when the statement ends.
void put_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Builds the single-pair form. Leaving out the last argument keeps replace_all unset, which is
// distinct from false.
EditArgs one(const std::string& path, std::string old_s, std::string new_s, std::optional<bool> all = {}) {
  EditArgs a;
  a.path = path;
  a.old_string = std::move(old_s);
  a.new_string = std::move(new_s);
  a.replace_all = all;
  return a;
}

// Builds the array form and leaves old_string and new_string unset, since setting either beside
// edits is refused.
EditArgs many(const std::string& path, std::vector<EditItem> items) {
  EditArgs a;
  a.path = path;
  a.edits = std::move(items);
  return a;
}

// Each test gets its own folder and its own tool, so no recorded content or attempt count carries
// over. The default settings name no workspace, so this tool takes absolute paths only; tests that
// need relative paths or suffix lookup build another tool.
class EditToolTest : public ::testing::Test {
 protected:
  qm::test::TempFolder tmp;
  EditTool tool{ChangeToolSettings{}};
  // Creates the parent folders too, so a name such as src/app/main.cc works, and returns the full
  // path in the form the tool's messages repeat.
  std::string file(const std::string& name, const std::string& text) {
    fs::path p = tmp.path() / name;
    fs::create_directories(p.parent_path());
    put_text(p, text);
    return p.string();
  }
};

// Checks the argument rules without touching a file. Where arguments break a rule, the wanted text
// also pins which message wins.
TEST(NormalizeEditArgs, RefusalsInOrder) {
  auto item = [](std::string o, std::string n, std::optional<bool> all = {}) { return EditItem{o, n, all}; };
  EditArgs both = one("p", "a", "b");
  both.edits = std::vector<EditItem>{item("a", "b")};
  // A stray new_string beside edits is enough to count as mixing the two forms, even without
  // old_string.
  EditArgs new_with_edits = many("p", {item("a", "b")});
  new_with_edits.new_string = "x";
  EditArgs only_new;
  only_new.path = "p";
  only_new.new_string = "x";
  EditArgs no_new = one("p", "a", "");
  // An empty new_string is a valid value that means deletion, so it must be reset to stand for an
  // absent one.
  no_new.new_string.reset();
  // One more than the limit of 32. Each item is valid alone, so only the count can cause the
  // refusal.
  std::vector<EditItem> too_many(33, item("a", "b"));
  // Messages number the items from zero, so the third pair is reported as edits[2].
  std::vector<EditItem> third_same = {item("a", "b"), item("c", "d"), item("e", "e")};
  struct Case {
    EditArgs args;
    std::string want;
  } cases[] = {
      {both, "Pass either edits (array) or old_string/new_string, not both"},
      {new_with_edits, "Pass either edits (array) or old_string/new_string, not both"},
      {only_new, "Provide either old_string + new_string, or an edits array of replacements"},
      {no_new, "Provide either old_string + new_string, or an edits array of replacements"},
      {one("p", "same", "same"), "old_string and new_string are identical; nothing to change"},
      {many("p", {}), "edits must be a non-empty array"},
      {many("p", too_many), "edits supports at most 32 items; split the work across calls"},
      {many("p", third_same), "edits[2]: old_string and new_string are identical; nothing to change"},
      {one("p", "", "x", true),
       "old_string is empty and replace_all is set, which would insert new_string between every character. Give "
       "the exact text to replace."},
  };
  for (const auto& c : cases) {
    auto got = normalize_edit_args(c.args);
    // Stops here on an unexpected success, because error() may only be read when there is no
    // value.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error(), c.want);
  }
  // Exactly 32 items still pass, which fixes the limit as inclusive.
  EXPECT_TRUE(normalize_edit_args(many("p", std::vector<EditItem>(32, item("a", "b")))));
}

TEST_F(EditToolTest, ExactEditAnswersWithTagAndExcerpt) {
  std::string p = file("a.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n");
  auto out = tool.run(one(p, "five", "FIVE"));
  ASSERT_TRUE(out) << out.error();
  std::string after = read_file(p);
  EXPECT_EQ(after, "one\ntwo\nthree\nfour\nFIVE\nsix\nseven\neight\nnine\nten\n");
  EXPECT_EQ(*out, "Successfully replaced 1 occurrence(s) in " + p + "\n[" + p + "#" + content_tag(after) +
                      "]\n     2\ttwo\n     3\tthree\n     4\tfour\n     5\tFIVE\n     6\tsix\n     7\tseven\n"
                      "     8\teight\n... (3 more lines, 10 total)");
}

TEST_F(EditToolTest, SeveralEditsListEachWithItsLine) {
  std::string p = file("b.txt", "a\nb\nx x x\nc\n");
  // Edits apply in order, each to the result of the one before. The third looks for "A\nb", which
  // exists only after the first has turned a into A. The empty braces leave replace_all unset, so
  // those edits need a single match.
  auto out = tool.run(many(p, {{"a", "A", {}}, {"x", "y", true}, {"A\nb", "A\nB", {}}}));
  ASSERT_TRUE(out) << out.error();
  std::string after = read_file(p);
  EXPECT_EQ(after, "A\nB\ny y y\nc\n");
  EXPECT_EQ(*out, "Applied 3 edits to " + p + "\n- edit 1: replaced 1 occurrence at line 1\n"
                  "- edit 2: replaced all 3 occurrences (first at line 3)\n"
                  "- edit 3: replaced 1 occurrence at line 1\n\n[" + p + "#" + content_tag(after) +
                  "]\n     1\tA\n     2\tB\n     3\ty y y\n     4\tc\n     1\tA\n     2\tB\n     3\ty y y\n     4\tc\n"
                  "     1\tA\n     2\tB\n     3\ty y y\n     4\tc");
}

TEST_F(EditToolTest, FuzzyEditToleratesIndentation) {
  std::string p = file("c.py", "def f():\n  if x:\n    y = 1\n");
  // old_string is indented by 4 and 8 spaces where the file has 2 and 4, and it doubles the spaces
  // around the equals sign. No exact match exists, yet the similarity is 100% because whitespace
  // differences do not lower it. The match ends before the final newline, so that newline
  // survives.
  auto out = tool.run(one(p, "    if x:\n        y  =  1", "  if x:\n    y = 2"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_file(p), "def f():\n  if x:\n    y = 2\n");
  EXPECT_TRUE(out->starts_with("Replaced 1 fuzzy-matched occurrence in " + p +
                               " (line 2, 100% similar to old_string; whitespace/indentation differences were "
                               "tolerated)\n["))
      << *out;
}

TEST_F(EditToolTest, AmbiguousOldStringListsTheOccurrences) {
  std::string p = file("d.txt", "x\ny\nx\nz\nx\n");
  auto out = tool.run(one(p, "x", "w"));
  ASSERT_FALSE(out);
  // Lines holding a match are marked with > and the lines between them are given as context, so a
  // caller can pick a longer old_string.
  EXPECT_EQ(out.error(), "old_string appears 3 times in " + p +
                             ". Provide more surrounding context to make it unique, or set replace_all to true. "
                             "Occurrences:\n>    1 | x\n     2 | y\n>    3 | x\n     4 | z\n>    5 | x");
  EXPECT_EQ(read_file(p), "x\ny\nx\nz\nx\n");
  // The same arguments succeed once replace_all is set, which shows that only the ambiguity stood
  // in the way.
  auto all = tool.run(one(p, "x", "w", true));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->starts_with("Successfully replaced 3 occurrence(s) in " + p + "\n"));
}

TEST_F(EditToolTest, SecondEditFailingWritesNothing) {
  std::string p = file("e.txt", "alpha\nbeta\n");
  // The first edit would match, but nothing is written until all edits have been found, so alpha
  // stays as it was. The failing edit is named by its index from zero.
  auto out = tool.run(many(p, {{"alpha", "ALPHA", {}}, {"gamma", "G", {}}}));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("edits[1]: No exact match found in " + p + ".\n")) << out.error();
  EXPECT_EQ(read_file(p), "alpha\nbeta\n");
}

TEST_F(EditToolTest, EmptyOldString) {
  std::string empty = file("empty.txt", "");
  // In an empty file the empty string occurs exactly once, so this is an ordinary unique match
  // that fills the file.
  ASSERT_TRUE(tool.run(one(empty, "", "hello\n")));
  EXPECT_EQ(read_file(empty), "hello\n");
  std::string full = file("full.txt", "abc");
  auto out = tool.run(one(full, "", "x"));
  ASSERT_FALSE(out);
  // An empty string matches before each of the three characters and after the last, which makes 4
  // places in "abc".
  EXPECT_TRUE(out.error().starts_with("old_string appears 4 times")) << out.error();
  // Goes through call, which puts "Edit error: " before the refusal; run returns the text without
  // that prefix.
  auto all = tool.call(agent::Json{{"path", full}, {"old_string", ""}, {"new_string", "x"}, {"replace_all", true}}, {});
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().message.starts_with("Edit error: old_string is empty and replace_all is set"));
  EXPECT_EQ(read_file(full), "abc");
}

TEST_F(EditToolTest, StaleTagAndChangedFile) {
  std::string p = file("f.txt", "one\ntwo\n");
  std::string fresh = content_tag("one\ntwo\n");
  EditArgs stale = one(p, "one", "ONE");
  // Picks a tag that is certain to differ from the current one, whatever the hash yields.
  stale.tag = "ffff" == fresh ? "0000" : "ffff";
  auto out = tool.run(stale);
  // A stale tag alone does not stop an edit whose old_string is still found exactly; the reply
  // only adds a note with the current tag.
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(" NOTE: content tag " + *stale.tag + " is stale (current " + fresh + ")"), std::string::npos);

  // The tool recorded its own write; a change by another program makes the file "changed".
  put_text(p, "ONE\n  two\n");
  // The exact text is still there once, so the edit goes through with a note although the file
  // changed since the tool's own write.
  auto changed = tool.run(one(p, "two\n", "2\n"));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->find(" NOTE: the file changed since it was last read/written by this app"), std::string::npos);
  put_text(p, "ONE\n  2  \n");
  // "2 X" has no exact match, and a file changed from outside gets no fuzzy matching, since a near
  // match might hit text the caller never saw. The reply names the closest candidate instead.
  auto refused = tool.run(one(p, "2 X", "3"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The file changed since it was last read/written by this app"));
  EXPECT_NE(refused.error().find("Fuzzy matching is disabled for this edit.\n\n\nClosest candidate:\n"), std::string::npos);

  // Combines a stale tag with a missing old_string. The refusal then speaks of the tag and asks
  // for a new read, in place of the message about the changed file.
  EditArgs gone = one(p, "missing", "x");
  gone.tag = "abcd";
  auto anchor = tool.run(gone);
  ASSERT_FALSE(anchor);
  EXPECT_EQ(anchor.error(), "Content anchor is stale: the file no longer hashes to tag abcd (current " +
                                content_tag("ONE\n  2  \n") +
                                "). old_string was not found either - the file changed since it was read. Re-read "
                                "the file and retry with the fresh tag.");
}

TEST_F(EditToolTest, RepeatedNoopEditsAreCounted) {
  std::string p = file("g.txt", "a b\n");
  // Both edits match, but they cancel out: "a b" becomes "b b" and then "a b" again. The
  // comparison is therefore of the whole result with the original text, not of each pair.
  EditArgs undo = many(p, {{"a", "b", {}}, {"b b", "a b", {}}});
  const std::string identical =
      "The edit would leave the file byte-identical: the matched text already equals new_string. Re-read the file "
      "and edit the actual current content.";
  EXPECT_EQ(tool.run(undo).error(), identical);
  EXPECT_EQ(tool.run(undo).error(), identical);
  // The count includes this attempt, so the third identical one gets the stronger message.
  EXPECT_EQ(tool.run(undo).error(),
            "This identical no-op edit was already attempted 3 times. Stop retrying: re-read the file, or state that "
            "no change is needed.");
  // A successful edit clears the count. Two are made so that the file holds "a b" again and the
  // same undo arguments still cancel out; without the clearing, the last run would be told of
  // another repeat.
  ASSERT_TRUE(tool.run(one(p, "a b", "c d")));
  ASSERT_TRUE(tool.run(one(p, "c d", "a b")));
  EXPECT_EQ(tool.run(undo).error(), identical);
}

TEST_F(EditToolTest, PathsResolveByWorkspaceSuffix) {
  file("src/app/main.cc", "int x;\n");
  file("src/lib/util.cc", "int y;\n");
  file("test/util.cc", "int z;\n");
  ChangeToolSettings rooted;
  rooted.workspace = tmp.path();
  EditTool in_workspace{rooted};
  // The path does not exist, but its ending app/main.cc fits a single file in the workspace,
  // src/app/main.cc, so that one is edited. The reply repeats the path as asked and says how it
  // was resolved.
  auto out = in_workspace.run(one("/elsewhere/app/main.cc", "x", "x1"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->starts_with("Successfully replaced 1 occurrence(s) in /elsewhere/app/main.cc (resolved missing "
                               "/elsewhere/app/main.cc by unique workspace suffix)\n"));
  EXPECT_EQ(read_file(tmp.path() / "src/app/main.cc"), "int x1;\n");

  // util.cc exists under both src/lib and test, so the tool lists the candidates and chooses
  // neither.
  auto two = in_workspace.run(one("nowhere/util.cc", "int", "long"));
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("File not found: nowhere/util.cc. Possible matches under the workspace root:\n  "));
  EXPECT_NE(two.error().find("\n  "), std::string::npos);
  // Without a workspace there is nowhere to search, so the message carries no suggestions.
  EXPECT_EQ(tool.run(one("/nowhere/util.cc", "a", "b")).error(), "File not found: /nowhere/util.cc");
  EXPECT_EQ(tool.run(one(tmp.path().string(), "a", "b")).error(), "Not a file: " + tmp.path().string());
}

// A relative path is the working folder's file, whatever the process's folder holds; without
// a working folder it is refused before anything is looked up.
TEST_F(EditToolTest, RelativePathsAreTheWorkingFoldersFiles) {
  file("ws/notes.txt", "alpha\n");
  ChangeToolSettings rooted;
  rooted.workspace = tmp.path() / "ws";
  EditTool in_workspace{rooted};
  auto out = in_workspace.run(one("notes.txt", "alpha", "beta"));
  ASSERT_TRUE(out) << out.error();
  // The reply uses the relative path as it was given, not the absolute one it was resolved to.
  EXPECT_TRUE(out->starts_with("Successfully replaced 1 occurrence(s) in notes.txt\n")) << *out;
  EXPECT_EQ(read_file(tmp.path() / "ws" / "notes.txt"), "beta\n");
  EXPECT_EQ(tool.run(one("notes.txt", "beta", "gamma")).error(),
            "Relative path notes.txt cannot be used: this conversation has no working directory. Give an absolute "
            "path, or set the conversation's working directory.");
  EXPECT_EQ(read_file(tmp.path() / "ws" / "notes.txt"), "beta\n");
}

TEST_F(EditToolTest, NotUtf8IsRefused) {
  std::string p = file("bin.dat", "ab\xff");
  // The byte 0xff can never occur in UTF-8. It follows two plain characters, hence index 2.
  EXPECT_EQ(tool.run(one(p, "a", "b")).error(), "File is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST_F(EditToolTest, ProtectedTargetBehindALinkIsRefused) {
  fs::create_directories(tmp.path() / "guarded");
  put_text(tmp.path() / "guarded" / "conf", "k=v\n");
  fs::create_symlink(tmp.path() / "guarded" / "conf", tmp.path() / "alias");
  std::string guarded = (tmp.path() / "guarded").string();
  ChangeToolSettings guarded_settings;
  // The lambda holds guarded by reference, so that string must outlive every tool that uses these
  // settings.
  guarded_settings.protected_write = [&](const std::string& p, const std::optional<fs::path>&) -> std::optional<std::string> {
        // The slash at the end of the prefix keeps a sibling folder whose name merely begins with
        // the same letters from matching.
        if (p.starts_with(guarded + "/")) return "Write blocked: protected system directory (" + p + ")";
        return std::nullopt;
      };
  EditTool guarded_tool{guarded_settings};
  auto out = guarded_tool.call(agent::Json{{"path", (tmp.path() / "alias").string()}, {"old_string", "v"}, {"new_string", "w"}}, {});
  ASSERT_FALSE(out);
  // The message names guarded/conf although the call named alias, so the check was given the
  // target of the link.
  EXPECT_EQ(out.error().message, "Edit error: Write blocked: protected system directory (" + guarded + "/conf)");
  EXPECT_EQ(read_file(tmp.path() / "guarded" / "conf"), "k=v\n");
}

TEST(EditToolDefinition, SchemaAndArgumentReading) {
  EditTool tool{ChangeToolSettings{}};
  agent::Json schema = tool.parameters();
  // These 14 characters are the opening brace, the quoted key and its colon, so properties must be
  // the first key written out.
  EXPECT_EQ(schema.dump().substr(0, 14), "{\"properties\":");
  EXPECT_EQ(schema["properties"]["edits"]["maxItems"], 32);
  EXPECT_EQ(schema["required"], agent::Json::array({"path"}));

  // A null replace_all reads as absent, and the unknown field misspelt is ignored rather than
  // refused.
  auto args = parse_tool_args<EditArgs>(agent::Json::parse(
      R"({"path":"p","replace_all":null,"edits":[{"old_string":"a","new_string":"b"}],"misspelt":1})"));
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->replace_all);
  EXPECT_FALSE((*args->edits)[0].replace_all);
  // The missing field is reported before the path is looked at; otherwise the relative path "p"
  // would have been refused first.
  auto no_new = tool.call(agent::Json::parse(R"({"path":"p","edits":[{"old_string":"a"}]})"), {});
  ASSERT_FALSE(no_new);
  EXPECT_EQ(no_new.error().message, "failed to parse tool arguments: missing field `new_string`");
  auto null_args = tool.call(agent::Json(nullptr), {});
  ASSERT_FALSE(null_args);
  EXPECT_TRUE(null_args.error().message.starts_with("failed to parse tool arguments: invalid type: null"));
  // An array is read by position, in the order path, old_string, new_string.
  auto as_array = parse_tool_args<EditArgs>(agent::Json::parse(R"(["p","a","b"])"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(*as_array->new_string, "b");
}

}  // namespace
}  // namespace qm::file_tools

namespace qm::file_tools {
namespace {

// A file the read tool refuses is edited and written as asked, but no result shows a line of it:
// not the edited region, not the occurrences or the closest candidate of a refusal, not its tag.
TEST(ConcealedFiles, NoResultShowsTheirContent) {
  // The helpers put_text, one and many and the alias fs come from the unnamed namespace above,
  // which is the same one throughout this source file.
  qm::test::TempFolder tmp;
  const std::string secret_line = "API_KEY=sk-live-123456";
  const std::string env = (tmp.path() / ".env").string();
  ChangeToolSettings settings;
  // Judges by file name alone, so .env is concealed in whichever folder it lies. The returned text
  // is the reason that later appears in the replies.
  settings.read_block = [](const std::string& path, const std::optional<fs::path>&) -> std::optional<std::string> {
    if (fs::path(path).filename() == ".env") return "Read blocked: secrets file (.env)";
    return std::nullopt;
  };
  const EditTool edit{settings};
  const WriteTool write{settings};
  struct Case {
    const char* name;
    EditArgs args;
    bool ok;
  };
  // The single "=" is ambiguous because each of the three lines has one. Both successes and
  // refusals are covered, since each kind of reply could quote the file in its own way.
  const std::vector<Case> cases = {
      {"an applied edit", one(env, "DEBUG=0", "DEBUG=1"), true},
      {"several edits", many(env, {EditItem{"DEBUG=0", "DEBUG=2", {}}, EditItem{"PORT=1", "PORT=2", {}}}), true},
      {"an ambiguous old_string", one(env, "=", "=="), false},
      {"a near miss that fuzzy matching would name", one(env, "API_KEY=xyz", "x"), false},
      {"a stale tag", [&] {
         EditArgs a = one(env, "not there", "x");
         a.tag = "0000";
         return a;
       }(),
       false},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because the cases that succeed change the file.
    put_text(env, secret_line + "\nDEBUG=0\nPORT=1\n");
    auto r = edit.run(c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error()) << "\nfile: " << read_file(env);
    const std::string text = r ? *r : r.error();
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << c.name << ": " << text;
    // DEBUG stands on the edited line, so its absence shows that neither an excerpt nor the
    // caller's own old_string is echoed.
    EXPECT_EQ(text.find("DEBUG"), std::string::npos) << c.name << ": " << text;
    // Computed after the run, so it is the tag of the file as it now stands. The two searches
    // cover the two places a tag can appear: the excerpt's header and the note on a stale tag.
    const std::string tag = content_tag(read_file(env));
    EXPECT_EQ(text.find("#" + tag), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("current " + tag), std::string::npos) << c.name << ": " << text;
  }
  put_text(env, secret_line + "\nDEBUG=0\n");
  auto r = edit.run(one(env, "DEBUG=0", "DEBUG=1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with("Successfully replaced 1 occurrence(s) in " + env)) << *r;
  EXPECT_TRUE(r->ends_with("\n(The file's content is not shown. Read blocked: secrets file (.env))")) << *r;
  EXPECT_EQ(read_file(env), secret_line + "\nDEBUG=1\n") << "the edit itself is made";

  auto w = write.run(WriteArgs{env, secret_line + "\n"});
  ASSERT_TRUE(w) << w.error();
  // The line has 22 characters and its newline makes 23 bytes. Size and line count are still
  // reported for a concealed file.
  EXPECT_EQ(*w, "Wrote " + env + " (1 lines, 23 bytes)\n(The file's content is not shown. Read blocked: secrets file (.env))");
  // Another file keeps its numbered excerpt.
  const std::string other = (tmp.path() / "a.txt").string();
  put_text(other, "one\n");
  // The same tool serves both files, so concealment is decided per path and does not stick to the
  // tool.
  r = edit.run(one(other, "one", "two"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("     1\ttwo"), std::string::npos) << *r;
}

}  // namespace
}  // namespace qm::file_tools
