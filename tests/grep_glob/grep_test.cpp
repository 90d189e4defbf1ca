// The grep search: each output mode's exact format, context groups, caps and paging footers,
// binary and UTF-16 files, the type and glob filters, and the failure messages.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "agent-core/tools/files/content_registry.h"
#include "agent-core/tools/search/grep.h"
#include "agent-core/tools/search/walk.h"
#include "tests/support/temp_tree.h"

namespace qm::tools::search {
namespace {

GrepArgs args(std::string pattern) {
  GrepArgs a;
  a.pattern = std::move(pattern);
  return a;
}

std::string lines_with(std::string_view word, int count, int gap = 0) {
  std::string s;
  for (int i = 1; i <= count; ++i) {
    s += std::string(word) + " " + std::to_string(i) + "\n";
    for (int g = 0; g < gap; ++g) s += "filler\n";
  }
  return s;
}

// Runs a search with three threads and no sensitive-file filter. Each test gets its own temporary
// tree, so files of one test cannot turn up in another.
class GrepTest : public ::testing::Test {
 protected:
  std::string run(const GrepArgs& a, const std::string& root) {
    auto r = run_grep_search(local, a, root, {}, 3);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // An error becomes an empty string, so the caller's comparisons still run and show up beside
    // the recorded failure.
    return r ? *r : "";
  }
  std::string fail(const GrepArgs& a, const std::string& root) {
    auto r = run_grep_search(local, a, root, {}, 3);
    // The streamed value is evaluated just when the expectation fails, which is when there is a
    // value to read.
    EXPECT_FALSE(r) << *r;
    return r ? "" : r.error();
  }
  test::TempTree t;
  file_tools::LocalFileAccess local;
};

TEST_F(GrepTest, OutputModesOnOneFile) {
  // The last line has no line feed, yet the output ends each printed line with one. The line with
  // three needles tells lines from occurrences: the count is 3 matching lines, not 5 hits.
  const std::string f = t.write("a.txt", "one needle\ntwo\nneedle needle needle\nfour\nlast needle");
  struct Case {
    const char* name;
    GrepArgs a;
    std::string want;
  };
  // Starts from a plain "needle" search and lets the row change the fields it is about.
  auto with = [](auto fn) {
    GrepArgs a = args("needle");
    fn(a);
    return a;
  };
  // A colon marks a matching line and a dash a context line. Mode names are case-sensitive, so
  // "Count" falls back to content. A match over several lines prints them whole, with the path and
  // number on the first one only.
  const Case cases[] = {
      {"content", args("needle"), f + ":1:one needle\n" + f + ":3:needle needle needle\n" + f + ":5:last needle\n"},
      {"no line numbers", with([](GrepArgs& a) { a.line_numbers = false; }),
       f + ":one needle\n" + f + ":needle needle needle\n" + f + ":last needle\n"},
      {"count", with([](GrepArgs& a) { a.output_mode = "count"; }), f + ":3\n"},
      {"files", with([](GrepArgs& a) { a.output_mode = "files_with_matches"; }), f + "\n"},
      {"unknown mode is content", with([](GrepArgs& a) { a.output_mode = "Count"; }),
       f + ":1:one needle\n" + f + ":3:needle needle needle\n" + f + ":5:last needle\n"},
      {"context", with([](GrepArgs& a) { a.pattern = "four"; a.context_lines = 1; }),
       f + "-3-needle needle needle\n" + f + ":4:four\n" + f + "-5-last needle\n"},
      {"case", with([](GrepArgs& a) { a.pattern = "NEEDLE"; a.case_insensitive = true; a.output_mode = "count"; }),
       f + ":3\n"},
      {"multiline", with([](GrepArgs& a) { a.pattern = "two\\nneedle"; a.multiline = true; }),
       f + ":2:two\nneedle needle needle\n"},
      {"no match", args("absent"), "No matches found."},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.a, f), c.want) << c.name;
}

TEST_F(GrepTest, ContextGroupsAreSeparated) {
  std::string body;
  for (int i = 1; i <= 12; ++i) body += (i == 3 || i == 10 ? "hit " : "line ") + std::to_string(i) + "\n";
  const std::string f = t.write("c.txt", body);
  GrepArgs a = args("hit");
  a.context_lines = 1;
  EXPECT_EQ(run(a, f), f + "-2-line 2\n" + f + ":3:hit 3\n" + f + "-4-line 4\n--\n" + f + "-9-line 9\n" + f +
                           ":10:hit 10\n" + f + "-11-line 11\n");
  // Cleared so that the separate before and after values decide. The groups become 1-3 and 8-10.
  a.context_lines.reset();
  a.before_context = 2;
  a.after_context = 0;
  EXPECT_EQ(run(a, f), f + "-1-line 1\n" + f + "-2-line 2\n" + f + ":3:hit 3\n--\n" + f + "-8-line 8\n" + f +
                           "-9-line 9\n" + f + ":10:hit 10\n");
}

TEST_F(GrepTest, LineEndingsBinaryAndEncodings) {
  const std::string crlf = t.write("crlf.txt", "x\r\nneedle\r\n");
  EXPECT_EQ(run(args("needle"), crlf), crlf + ":2:needle\r\n");
  // The explicit length is needed because a plain literal would end at the zero byte. Matches
  // before that byte are reported, while the needle on its own line and the one after it are not.
  const std::string bin = t.write("bin.txt", std::string("needle 1\nneedle 2\nbad\0needle\nneedle 4\n", 37));
  EXPECT_EQ(run(args("needle"), bin), bin + ":1:needle 1\n" + bin + ":2:needle 2\n");
  const std::string nul_first = t.write("nul.txt", std::string("\0needle\n", 8));
  EXPECT_EQ(run(args("needle"), nul_first), "No matches found.");
  // UTF-16 little-endian with a byte-order mark: "a\nneedle\n".
  std::string u16 = "\xFF\xFE";
  // Every second byte is zero, so the file must be decoded before the check for binary content, or
  // it would be given up like bin.txt.
  for (char c : std::string("a\nneedle\n")) u16 += std::string{c, '\0'};
  const std::string wide = t.write("wide.txt", u16);
  EXPECT_EQ(run(args("needle"), wide), wide + ":2:needle\n");
  const std::string bom = t.write("bom.txt", "\xEF\xBB\xBFneedle\n");
  // The anchor matches only if the byte-order mark is removed before the search.
  EXPECT_EQ(run(args("^needle"), bom), bom + ":1:needle\n");
  const std::string bad = t.write("bad.txt", "needle \xFF\n");
  // The invalid byte is shown as U+FFFD, which keeps the output valid UTF-8.
  EXPECT_EQ(run(args("needle"), bad), bad + ":1:needle \xEF\xBF\xBD\n");
}

TEST_F(GrepTest, PerFileCapInAFolderAndOnAFile) {
  const std::string f = t.write("d/many.txt", lines_with("hit", 25));
  const std::string out = run(args("hit"), t.path("d"));
  EXPECT_NE(out.find(f + ":20:hit 20\n"), std::string::npos);
  EXPECT_EQ(out.find(":21:"), std::string::npos);
  EXPECT_TRUE(out.ends_with(
      "[20 match(es) shown from this file; per-file cap 20 reached — search this file directly for all matches]\n"))
      << out;
  GrepArgs a = args("hit");
  // An explicit limit takes the place of the per-file cap, so 25 hits appear and no note is added.
  // A file given as the root, below, has no such cap even without a limit.
  a.head_limit = 100;
  const std::string all = run(a, t.path("d"));
  EXPECT_NE(all.find(":25:hit 25\n"), std::string::npos);
  EXPECT_EQ(all.find("per-file cap"), std::string::npos);
  EXPECT_NE(run(args("hit"), f).find(":25:hit 25\n"), std::string::npos);
  // With context the 21st match's leading context line is refused first: no note.
  const std::string g = t.write("e/spread.txt", lines_with("hit", 25, 3));
  GrepArgs c = args("hit");
  c.context_lines = 1;
  const std::string ctx = run(c, t.path("e"));
  EXPECT_EQ(ctx.find("per-file cap"), std::string::npos);
  EXPECT_TRUE(ctx.ends_with(g + ":77:hit 20\n")) << ctx;
}

TEST_F(GrepTest, TotalCapAndPagingFooters) {
  t.write("p/a.txt", "hit\nhit\n");
  t.write("p/b.txt", "hit\nhit\n");
  t.write("p/c.txt", "hit\nhit\n");
  t.write("p/d.txt", "hit\nhit\n");
  GrepArgs a = args("hit");
  // With two hits in a file, the third match falls in the second file, hence "files 1-2". The plus
  // sign admits that the total is unknown after an early stop, and the suggested limit is twice
  // the current one.
  a.head_limit = 3;
  const std::string capped = run(a, t.path("p"));
  EXPECT_EQ(std::count(capped.begin(), capped.end(), '\n') >= 3, true);
  EXPECT_TRUE(capped.ends_with(
      "\n\n[match limit reached at 3 match(es) — more may exist. Use head_limit=6 to see more, or narrow "
      "path/glob/file_type.]\n[showing files 1-2 of 2+. Use skip=2 for the next page.]"))
      << capped;
  GrepArgs s = args("hit");
  // Skip counts matching files, not matches: two of the four are passed over, and the next page
  // would begin at 4.
  s.skip = 2;
  s.output_mode = "files_with_matches";
  const std::string paged = run(s, t.path("p"));
  EXPECT_EQ(std::count(paged.begin(), paged.end(), '/') > 0, true);
  EXPECT_TRUE(paged.ends_with("\n\n[2 matching file(s) skipped by skip=2; showing files 3-4 of 4. Use skip=4 for the next page.]"))
      << paged;
  // Beyond the end the answer names the number of files that did match, so it cannot be mistaken
  // for a search without hits.
  s.skip = 9;
  EXPECT_EQ(run(s, t.path("p")),
            "No matches found after skipping 4 matching file(s) (skip=9). All matching files were skipped; use skip=0 to "
            "start from the beginning.");
  GrepArgs z = args("hit");
  // Zero is a real limit, not "unlimited": nothing is shown.
  z.head_limit = 0;
  EXPECT_EQ(run(z, t.path("p")), "No matches found.");
}

// The readers run at most a window of files ahead of the file being applied (16384 files in
// these modes). A slow file in each folder (MiBs of matching lines) holds the applying thread
// while the readers race through the small files behind it to the window's edge and sleep
// there; they must all wake as the run moves on, and every file's result must still come out in
// walk order, whole. The first folder's slow file has more than a window of files behind it,
// wherever the listing puts it.
TEST_F(GrepTest, ReadersHeldAtTheWindowResumeAndKeepWalkOrder) {
  // Five folders of 3501 files are 17505, more than the window of 16384, so the readers reach its
  // edge even if the first folder lists its slow file last.
  constexpr int kFolders = 6, kSmall = 3500;
  std::string slow;
  while (slow.size() < 2u << 20) slow += "hit\n";
  // Each "hit" line takes 4 bytes, so 2 MiB give 524288 matches. The size stays below the 4 MiB
  // above which files in a folder are skipped.
  const std::uint64_t slow_count = slow.size() / 4;
  std::map<std::string, std::uint64_t> counts;
  for (int d = 0; d < kFolders; ++d) {
    counts[t.write("d" + std::to_string(d) + "/slow.txt", slow)] = slow_count;
    for (int i = 0; i < kSmall; ++i) {
      // One small file in 50 matches, so that the answer stays under its size bound.
      const int hits = i % 50 == 0 ? 1 + (i / 50) % 3 : 0;
      std::string body = "x\n";
      for (int h = 0; h < hits; ++h) body += "hit\n";
      const std::string f = t.write("d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt", body);
      if (hits) counts[f] = static_cast<std::uint64_t>(hits);
    }
  }
  // Folder listings come in no fixed order, so the expected text follows a walk by a single thread
  // instead of sorted names.
  auto order = walk_tree(t.str(), {}, 1);
  ASSERT_TRUE(order);
  std::string want_count, want_files;
  for (const std::string& f : *order) {
    // Files without a hit are absent from both modes' output.
    if (!counts.contains(f)) continue;
    want_count += f + ":" + std::to_string(counts[f]) + "\n";
    want_files += f + "\n";
  }
  GrepArgs c = args("hit");
  c.output_mode = "count";
  GrepArgs m = args("hit");
  m.output_mode = "files_with_matches";
  // The same answer is required for each thread count. The full count of the slow files also shows
  // that the per-file cap of 20 does not apply to counting.
  for (const unsigned threads : {2u, 4u, 16u}) {
    auto got = run_grep_search(local, c, t.str(), {}, threads);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want_count) << threads << " threads";
    got = run_grep_search(local, m, t.str(), {}, threads);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want_files) << threads << " threads";
  }
}

TEST_F(GrepTest, LargeFilesAreNamedAndLongAnswersCut) {
  // 5 MiB each, sparse: a first line, then zeros.
  for (int i = 0; i < 7; ++i)
    std::filesystem::resize_file(t.write("big/f" + std::to_string(i) + ".txt", "x\n"), 5u << 20);
  // When nothing matches, the answer does not mention the skipped files. The note appears below,
  // once small.txt supplies a match.
  EXPECT_EQ(run(args("nothing"), t.path("big")), "No matches found.");
  t.write("big/small.txt", "x\n");
  GrepArgs a = args("^x$");
  const std::string out = run(a, t.path("big"));
  EXPECT_NE(out.find("\n\n[skipped 7 file(s) larger than 4 MiB: "), std::string::npos) << out.substr(0, 300);
  // Seven files were skipped and five are named, which leaves 2.
  EXPECT_TRUE(out.ends_with(", +2 more — read them directly if needed.]")) << out;
  // A root that is itself a large file is searched.
  EXPECT_EQ(run(args("^x"), t.path("big/f0.txt")).rfind(t.path("big/f0.txt") + ":1:", 0), 0u);

  std::string wide;
  // A line has 205 bytes. Twenty from each of 15 files make 61500 even without the paths, which is
  // over the bound of 50000.
  for (int i = 0; i < 400; ++i) wide += "hit " + std::string(200, 'y') + "\n";
  for (int i = 0; i < 15; ++i) t.write("long/f" + std::to_string(i) + ".txt", wide);
  const std::string cut = run(args("hit"), t.path("long"));
  const auto foot = cut.find("\n\n[output truncated at 50000 chars");
  ASSERT_NE(foot, std::string::npos);
  // The cut text without its footers must fit the bound; the footers come on top of it.
  EXPECT_LE(foot, 50000u);
  EXPECT_NE(cut.find("[showing files 1-"), std::string::npos);
}

TEST_F(GrepTest, FiltersAndIgnoreFiles) {
  t.write("r/.git/HEAD", "");
  t.write("r/.gitignore", "skipped.py\n");
  t.write("r/a.py", "hit\n");
  t.write("r/b.pyi", "hit\n");
  t.write("r/c.rs", "hit\n");
  t.write("r/skipped.py", "hit\n");
  GrepArgs a = args("hit");
  a.output_mode = "files_with_matches";
  // The type "py" covers .pyi as well, and the ignore file still applies, so skipped.py stays out.
  a.file_type = "py";
  const std::string typed = run(a, t.path("r"));
  EXPECT_NE(typed.find("a.py\n"), std::string::npos);
  EXPECT_NE(typed.find("b.pyi\n"), std::string::npos);
  EXPECT_EQ(typed.find("c.rs"), std::string::npos);
  EXPECT_EQ(typed.find("skipped.py"), std::string::npos);
  a.file_type.reset();
  // A glob that names an ignored file brings it back, and it leaves out the other files.
  a.glob = "skipped.py";
  EXPECT_EQ(run(a, t.path("r")), t.path("r/skipped.py") + "\n");
  // On a file root, glob and type have no effect.
  a.file_type = "go";
  EXPECT_EQ(run(a, t.path("r/c.rs")), t.path("r/c.rs") + "\n");
}

TEST_F(GrepTest, SensitiveFilesAreLeftOutAndShownFilesRegistered) {
  t.write("s/keep.txt", "hit\n");
  t.write("s/.env", "hit\n");
  t.write("s/secret.txt", "hit\n");
  // The workers ask the filter at once, so what it records is guarded.
  std::mutex tested_mu;
  std::vector<std::string> tested;
  // The loader hands over the filter, which answers true for a file to leave out. Both lambdas
  // refer to locals here, so these have to outlive the search.
  SensitiveFilterLoader sensitive = [&] {
    return SensitiveFilter([&](const std::string& p) {
      std::lock_guard lock(tested_mu);
      tested.push_back(p);
      return p.ends_with("/secret.txt");
    });
  };
  auto r = run_grep_search(local, args("hit"), t.path("s"), sensitive, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, t.path("s/keep.txt") + ":1:hit\n");
  EXPECT_EQ(tested.size(), 2u);  // the hidden .env is never walked
  // The shown file is registered as the model saw it; a file it was not shown is not.
  auto& registry = file_tools::content_registry();
  // The registry is shared by the whole process. Paths from this test's own temporary folder keep
  // entries of other tests apart.
  EXPECT_EQ(registry.file_content_state(t.path("s/keep.txt"), "hit\n"), file_tools::ContentState::Unchanged);
  EXPECT_EQ(registry.file_content_state(t.path("s/secret.txt"), "hit\n"), file_tools::ContentState::NotRecorded);
}

TEST_F(GrepTest, FailureMessages) {
  // Pattern and path are both wrong, and the message is about the pattern: it is compiled before
  // the path is looked at.
  EXPECT_TRUE(fail(args("("), t.path("missing")).starts_with("Invalid regex pattern: missing ): ("));
  EXPECT_EQ(fail(args("x"), t.path("missing")), "Path not found: " + t.path("missing"));
  GrepArgs a = args("x");
  a.file_type = "nosuchtype";
  EXPECT_EQ(fail(a, t.str()), "Failed to walk search path: type matcher build failed: unrecognized file type: nosuchtype");
  a.file_type.reset();
  a.glob = "src/{a,b";
  EXPECT_TRUE(fail(a, t.str()).starts_with("Failed to walk search path: invalid glob pattern src/{a,b: "));
}

// Arguments may come as an object or as an array in field order. Unknown keys are ignored and null
// counts as not given, while a wrong number type, a repeated key or a missing pattern is refused.
TEST(GrepArgsTest, ParsesAndRefuses) {
  auto ok = json::read_text<GrepArgs>(R"({"pattern": "x", "head_limit": 5, "extra": true, "glob": null})");
  EXPECT_EQ(ok.head_limit, 5u);
  EXPECT_FALSE(ok.glob);
  // Two of 13 elements are enough, since later fields keep their defaults. An empty array fails
  // because the pattern has none.
  auto positional = json::read_text<GrepArgs>(R"(["x", "src"])");
  EXPECT_EQ(positional.path, "src");
  struct Bad {
    const char* text;
    const char* message_start;
  };
  const Bad bad[] = {
      {R"({"pattern": "x", "head_limit": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pattern": "x", "skip": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"pattern": "a", "pattern": "b"})", "duplicate field `pattern`"},
      {R"({"path": "x"})", "missing field `pattern`"},
      {"[]", "invalid length 0, expected struct GrepArgs with 13 elements"},
  };
  for (const Bad& b : bad) {
    // Reaching ADD_FAILURE means the text was accepted. An exception of another type is not caught
    // here and fails the test.
    try {
      json::read_text<GrepArgs>(b.text);
      ADD_FAILURE() << b.text;
    } catch (const json::Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(b.message_start)) << e.what();
    }
  }
}

}  // namespace
}  // namespace qm::tools::search
