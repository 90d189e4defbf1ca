// The process-wide logging pipeline, driven in child processes (it starts once per process).

#include "src/services/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <map>
#include <optional>

#include "src/services/daily_log_file.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::log {
namespace {

namespace fs = std::filesystem;
using qm::test::ChildResult;
using qm::test::read_file;
using qm::test::TempFolder;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the helper program with the given steps, which it carries out in order. `emplace` never
// overwrites, so a test that sets SPDLOG_LEVEL or NO_COLOR itself keeps its value; otherwise there
// is no filter from the environment and no colour. An entry of `nullopt` removes the variable from
// the child.
ChildResult run_probe(std::vector<std::string> args, Env env = {}) {
  args.insert(args.begin(), qm::test::helper_program("services_probe"));
  env.emplace("SPDLOG_LEVEL", std::nullopt);
  env.emplace("NO_COLOR", "1");
  return qm::test::run_child({args, env});
}

// Blank lines are kept as empty strings, a last line without a newline still counts, and empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The probe reports the outcome of its steps on stderr, as in `probe: init ok`; the 7 characters
// of the prefix are cut off and other stderr output is ignored.
std::vector<std::string> probe_lines(const ChildResult& r) {
  std::vector<std::string> out;
  for (auto& l : lines_of(r.err))
    if (l.starts_with("probe: ")) out.push_back(l.substr(7));
  return out;
}

// "2025-01-31T12:34:56.123456Z" followed by a blank.
bool has_utc_timestamp(const std::string& line) {
  // `d` stands for a digit and every other character for itself. The trailing blank is part of the
  // shape, which makes it 28 characters long, the length that `records` cuts off.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
      return false;
  }
  return true;
}

// Lines (without their timestamps) that carry a record; a bad timestamp fails the test.
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : lines_of(text)) {
    if (l.starts_with("=== log file rotated: ")) continue;
    EXPECT_TRUE(has_utc_timestamp(l)) << l;
    // A line that fails the check is left out as well as reported, since it may be shorter than 28
    // characters and `substr` would then throw.
    if (has_utc_timestamp(l)) out.push_back(l.substr(28));
  }
  return out;
}

// For file records only, as console lines carry no thread id. The level takes 5 characters and a
// blank, and the id 12, so this holds for two-digit ids.
std::string thread_part(const std::string& record) {
  // " INFO ThreadId(01) target: message" -> "ThreadId(01)"
  return record.substr(6, 12);
}

// A console that is the null device (as a desktop launcher leaves it) is never written; the
// day's file still gets every record.
TEST(Logger, AConsoleOnTheNullDeviceLeavesTheFileWhole) {
  TempFolder dir;
  fs::path logs = dir / "logs";
  // `$0` is the helper and `$@` its arguments; `exec` replaces the shell, so the status below is
  // that of the helper.
  auto r = qm::test::run_child({{"sh", "-c", "exec \"$0\" \"$@\" > /dev/null", qm::test::helper_program("services_probe"), "init", logs.string(),
                                 "log", "warn", "quillmere_desktop_lib", "careful"},
                                {{"SPDLOG_LEVEL", std::nullopt}, {"NO_COLOR", "1"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> file = records(read_file(logs / ("quillmere-backend." + local_date_today())));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_TRUE(file[2].ends_with(" quillmere_desktop_lib: careful")) << file[2];
}

TEST(Logger, ConsoleAndFileCarryTheRecordLineFormat) {
  TempFolder dir;
  // Neither folder exists yet, so the start has to create both levels.
  fs::path logs = dir / "logs" / "nested";
  // The last record is below the default level of info and must reach neither output.
  auto r = run_probe({"init", logs.string(), "log", "warn", "quillmere_desktop_lib", "careful",
                      "log", "error", "quillmere_desktop_lib::db", "broken: x=1",
                      "log", "debug", "quillmere_desktop_lib", "not shown"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(probe_lines(r), std::vector<std::string>{"init ok"});

  std::vector<std::string> console = records(r.out);
  ASSERT_EQ(console.size(), 4u) << r.out;
  EXPECT_EQ(console[0], " INFO quillmere_desktop_lib::logger: Logger initialized successfully");
  EXPECT_EQ(console[1], " INFO quillmere_desktop_lib::logger: Log directory: " + logs.string());
  EXPECT_EQ(console[2], " WARN quillmere_desktop_lib: careful");
  EXPECT_EQ(console[3], "ERROR quillmere_desktop_lib::db: broken: x=1");

  std::string file_text = read_file(logs / ("quillmere-backend." + local_date_today()));
  EXPECT_EQ(lines_of(file_text).at(0), "=== log file rotated: " + local_date_today() + " ===");
  std::vector<std::string> file = records(file_text);
  ASSERT_EQ(file.size(), 4u) << file_text;
  // The id's value is not fixed, so it is taken from the first line; the later records must repeat
  // it.
  std::string thread = thread_part(file[0]);
  EXPECT_TRUE(thread.starts_with("ThreadId(") && thread.ends_with(")")) << thread;
  EXPECT_EQ(file[0], " INFO " + thread + " quillmere_desktop_lib::logger: Logger initialized successfully");
  EXPECT_EQ(file[3], "ERROR " + thread + " quillmere_desktop_lib::db: broken: x=1");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(file_text.find('\x1b'), std::string::npos);
}

TEST(Logger, RecordsWrittenBeforeTheLoggerStartsFollowItsFirstLines) {
  TempFolder dir;
  // Records logged before the start are kept and replayed after the two start-up lines. The early
  // debug record is below the level in force and does not appear.
  auto r = run_probe({"log", "info", "quillmere_desktop_lib::setup", "said early",
                      "log", "debug", "quillmere_desktop_lib", "too verbose to keep",
                      "init", (dir / "logs").string(), "log", "warn", "quillmere_desktop_lib", "said late"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> console = records(r.out);
  ASSERT_EQ(console.size(), 4u) << r.out;
  EXPECT_EQ(console[2], " INFO quillmere_desktop_lib::setup: said early");
  EXPECT_EQ(console[3], " WARN quillmere_desktop_lib: said late");
}

TEST(Logger, ConsoleIsColouredUnlessNoColorHoldsAValue) {
  // Only a non-empty, readable value switches colour off: `false` does, because its meaning is not
  // looked at, while an empty value and bytes that are not valid UTF-8 do not.
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"false", false}, {"\xff\xfe", true}};
  for (const auto& c : cases) {
    TempFolder dir;
    // The unset case still puts the key in the map, so `run_probe` does not add its own `1`.
    auto r = run_probe({"init", dir.path().string(), "log", "error", "t", "m"},
                       {{"NO_COLOR", c.no_color}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.coloured)
        << (c.no_color ? "NO_COLOR=" + *c.no_color : "NO_COLOR unset") << "\n" << r.out;
    std::string file = read_file(dir / ("quillmere-backend." + local_date_today()));
    EXPECT_NE(file.find("ERROR"), std::string::npos);
    EXPECT_EQ(file.find('\x1b'), std::string::npos) << "the file never carries colour";
  }
}

// Records handed over together come out as the same records one by one would: each with its
// own prefix (and colour), in order, between the records written before and after them, and
// none below the filter's level.
TEST(Logger, RecordsWrittenTogetherAreEachARecord) {
  TempFolder dir;
  // `lines` hands over several texts at once: a level, a target, a count and then the texts. The
  // third text is empty and still has to come out as a record with its prefix. The two debug texts
  // are below info and vanish together.
  auto r = run_probe({"init", dir.path().string(), "log", "info", "t", "before",
                      "lines", "warn", "t::x", "3", "one", "two: 2", "",
                      "lines", "debug", "t", "2", "hidden", "hidden too",
                      "log", "info", "t", "after"},
                     {{"NO_COLOR", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {" INFO t: before", " WARN t::x: one", " WARN t::x: two: 2", " WARN t::x: ",
                                         " INFO t: after"};
  std::string plain;  // the console without its colour codes
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\x1b') {
      // Colour sequences end in `m`, so the index jumps there and the loop's increment steps past
      // it. `\x1b[32m INFO` becomes ` INFO`.
      i = r.out.find('m', i);
      ASSERT_NE(i, std::string::npos);
      continue;
    }
    plain += r.out[i];
  }
  std::vector<std::string> console = records(plain);
  ASSERT_EQ(console.size(), 7u) << r.out;
  EXPECT_EQ(std::vector<std::string>(console.begin() + 2, console.end()), want);
  // Each record's level is wrapped in its colour, as a record written alone.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7) << r.out;
  // The colour covers the level alone and is reset before the target.
  EXPECT_NE(r.out.find("\x1b[33m\x1b[1m WARN\x1b[m t::x: two: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[32m INFO\x1b[m t: after\n"), std::string::npos) << r.out;

  std::vector<std::string> file = records(read_file(dir / ("quillmere-backend." + local_date_today())));
  ASSERT_EQ(file.size(), 7u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string& f = file[i + 2];
    // Drops the thread id so that the file's record can be compared with the console form. For `
    // INFO ThreadId(01) t: before`, the first 5 characters and the rest from index 18 give ` INFO
    // t: before`.
    EXPECT_EQ(f.substr(0, 5) + f.substr(5 + thread_part(f).size() + 1), want[i]) << f;
  }
}

TEST(Logger, LevelChangesReplaceTheWholeFilter) {
  TempFolder dir;
  // `INFO` and ` info` are refused as a new level, although the environment's filter list ignores
  // case and surrounding blanks.
  auto r = run_probe({"level", "info",                     // before the logger exists
                      "init", dir.path().string(),
                      "log", "debug", "quillmere_desktop_lib", "debug from the environment",
                      "level", "INFO", "level", " info", "level", "verbose",
                      "level", "warn",
                      "log", "info", "quillmere_desktop_lib", "info after warn",
                      "log", "warn", "quillmere_desktop_lib", "warn after warn",
                      "level", "debug",
                      "log", "debug", "quillmere_desktop_lib::db", "debug after debug",
                      "log", "trace", "quillmere_desktop_lib", "trace after debug"},
                     {{"SPDLOG_LEVEL", "debug"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(probe_lines(r), (std::vector<std::string>{
                                "level err: Logger not initialized", "init ok",
                                "level err: Invalid log level: INFO",
                                "level err: Invalid log level:  info",
                                "level err: Invalid log level: verbose", "level ok", "level ok"}));
  std::vector<std::string> console = records(r.out);
  // There is no line for the change to warn: the new filter is in force before the message is
  // logged, and hides it. The final trace record is hidden by debug.
  std::vector<std::string> expected = {
      " INFO quillmere_desktop_lib::logger: Logger initialized successfully",
      " INFO quillmere_desktop_lib::logger: Log directory: " + dir.path().string(),
      "DEBUG quillmere_desktop_lib: debug from the environment",
      " WARN quillmere_desktop_lib: warn after warn",
      " INFO quillmere_desktop_lib::logger: Log level changed to: debug",
      "DEBUG quillmere_desktop_lib::db: debug after debug"};
  EXPECT_EQ(console, expected);
}

// Records sent straight to spdlog get the target `quillmere_desktop_lib` and follow later level
// changes like the others. The change to warn again hides its own message, which leaves four lines
// after the two start-up ones.
TEST(Logger, RecordsWrittenThroughSpdlogDirectlyJoinThePipeline) {
  TempFolder dir;
  auto r = run_probe({"init", dir.path().string(), "spdlog", "info", "seeded",
                      "spdlog", "debug", "hidden at info", "level", "debug",
                      "spdlog", "debug", "shown at debug", "level", "warn",
                      "spdlog", "info", "hidden at warn", "spdlog", "error", "shown at warn"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {
      " INFO quillmere_desktop_lib: seeded",
      " INFO quillmere_desktop_lib::logger: Log level changed to: debug",
      "DEBUG quillmere_desktop_lib: shown at debug",
      "ERROR quillmere_desktop_lib: shown at warn"};
  auto console = records(r.out);
  ASSERT_EQ(console.size(), 6u) << r.out;
  EXPECT_EQ(std::vector<std::string>(console.begin() + 2, console.end()), expected);
  std::string file = read_file(dir / ("quillmere-backend." + local_date_today()));
  EXPECT_NE(file.find("shown at warn"), std::string::npos) << file;
  EXPECT_EQ(file.find("hidden"), std::string::npos) << file;
}

// A few records each, and a flood of several MiB, more than the writer's buffer holds.
TEST(Logger, RecordsFromManyThreadsNeverInterleave) {
  for (const int count : {300, 12000}) {
    SCOPED_TRACE(count);
    TempFolder dir;
    const int threads = 6;
    auto r = run_probe({"init", dir.path().string(), "threads", std::to_string(threads),
                        std::to_string(count)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir / ("quillmere-backend." + local_date_today()));
    std::map<std::string, int> next_of_writer;  // per writer, records arrive in order
    std::set<std::string> thread_ids;
    for (const std::string& rec : records(file)) {
      if (rec.find(" probe: ") == std::string::npos) continue;
      std::string thread = thread_part(rec);
      thread_ids.insert(thread);
      std::istringstream in(rec.substr(rec.find(" probe: ") + 8));
      std::string w, writer, word;
      // Stays -1 if the record is cut short before its number, and no expected count matches that.
      int n = -1;
      in >> w >> writer >> word >> n;
      ASSERT_EQ(w + word, "writerrecord") << rec;
      // A writer seen for the first time starts at 0 in the map, so its numbers must run 0, 1, 2
      // and on without a gap or repeat.
      EXPECT_EQ(n, next_of_writer[writer]++) << rec;
    }
    EXPECT_EQ(next_of_writer.size(), static_cast<size_t>(threads));
    // Records missing at the end of a writer's run leave no gap, so the totals are checked too.
    for (const auto& [writer, next] : next_of_writer) EXPECT_EQ(next, count) << writer;
    EXPECT_EQ(thread_ids.size(), static_cast<size_t>(threads)) << "each thread has its own id";
    EXPECT_EQ(records(r.out).size(), static_cast<size_t>(threads * count + 2));
  }
}

// The file is written beside the callers; an error record is in it, with every record before
// it, before its caller goes on, so a process that dies right after (killed here) keeps its
// last words.
TEST(Logger, AnErrorRecordReachesTheFileBeforeItsCallerGoesOn) {
  TempFolder dir;
  auto r = run_probe({"init", dir.path().string(), "log", "info", "a", "first", "log", "error", "a", "last words",
                      "killed"});
  ASSERT_NE(r.status, 0) << "the probe was to be killed";
  // A killed process runs no exit handlers, so a flush at normal exit cannot be what brought the
  // records into the file.
  std::vector<std::string> file = records(read_file(dir / ("quillmere-backend." + local_date_today())));
  ASSERT_GE(file.size(), 2u);
  EXPECT_TRUE(file[file.size() - 2].ends_with(" a: first")) << file[file.size() - 2];
  EXPECT_TRUE(file.back().ends_with(" a: last words")) << file.back();
}

TEST(Logger, AnUnparseableEnvironmentFilterFallsBackToInfo) {
  TempFolder dir;
  // One bad directive rejects the whole list, so the valid `debug` in front of it has no effect
  // either.
  auto r = run_probe({"init", dir.path().string(), "log", "debug", "a", "hidden", "log", "info",
                      "a", "shown"},
                     {{"SPDLOG_LEVEL", "debug,=nonsense"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto console = records(r.out);
  ASSERT_EQ(console.size(), 3u) << r.out;
  EXPECT_EQ(console[2], " INFO a: shown");
}

TEST(Logger, StartsOnceAndRefusesAFolderThatIsAFile) {
  TempFolder dir;
  fs::path blocked = dir / "blocked";
  qm::test::write_file(blocked, "not a folder");
  fs::path first = dir / "first", second = dir / "second";
  // The two refused folders leave the logger unstarted, so the third attempt can still succeed;
  // the fourth comes after a success and is refused although its folder is usable. The second path
  // has a file as its parent, and the error names the full path that was asked for.
  auto r = run_probe({"init", blocked.string(), "init", (blocked / "logs").string(), "init",
                      first.string(), "init", second.string(), "log", "info", "t", "where"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = probe_lines(r);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "init err: " + blocked.string() + ": Not a directory");
  EXPECT_EQ(lines[1], "init err: " + (blocked / "logs").string() + ": Not a directory");
  EXPECT_EQ(lines[2], "init ok");
  EXPECT_EQ(lines[3], "init err: Logger already initialized");
  EXPECT_EQ(read_file(blocked), "not a folder") << "a refused folder is left untouched";
  std::string kept = read_file(first / ("quillmere-backend." + local_date_today()));
  EXPECT_NE(kept.find(" t: where"), std::string::npos) << "the first pipeline stays in force";
  EXPECT_FALSE(fs::exists(second / ("quillmere-backend." + local_date_today())));
}

}  // namespace
}  // namespace qm::log
