// Reduction of real tree-sitter parses to the facts the command screening reads.
#include "agent-core/judgment/bash/bash_ast.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::bash {
namespace {

using K = RedirectKind;
// Runs shell texts through parse_bash and compares the facts that come out. Redirects are compared
// as complete lists in the order of the text, flags one at a time through a member pointer, and
// heredoc bodies as ranges into the command. The three small helpers build expected redirects
// whose target is a known text, is decided only at run time, or is absent. Malformed shell text
// still yields facts, with an error flag set, so a missing result counts as a failure in
// must_parse.
Redirect lit(K k, std::string t) { return Redirect{LiteralTarget{std::move(t)}, k}; }
Redirect dyn(K k) { return Redirect{DynamicTarget{}, k}; }
Redirect none(K k) { return Redirect{NoTarget{}, k}; }

// A missing result is recorded as a failure, but empty facts are returned, so a table loop carries
// on with its other rows.
BashAstFacts must_parse(std::string_view text) {
  auto f = parse_bash(text);
  EXPECT_TRUE(f.has_value()) << text;
  return f.value_or(BashAstFacts{});
}

struct RedirectCase {
  const char* command;
  std::vector<Redirect> expected;
};

TEST(BashAst, RedirectKindsAndTargets) {
  // A target is literal only if its text is fully known: 'a$b' in single quotes is, "$HOME/x" is
  // not. ~ and ~/x stay literal and unexpanded, while ~bob/x and *.log count as dynamic. 2>&1 and
  // >&- name no file and so have no target, whereas >& log writes to one.
  const std::vector<RedirectCase> cases = {
      {"echo hi > out.txt", {lit(K::Write, "out.txt")}},
      {"cmd 2>&1", {none(K::FdDup)}},
      {"cmd >&-", {none(K::FdDup)}},
      {"cmd >& log", {lit(K::DupWrite, "log")}},
      {"cmd &>> log", {lit(K::AppendAll, "log")}},
      {"cmd &> log", {lit(K::WriteAll, "log")}},
      {"cmd >> log", {lit(K::Append, "log")}},
      {"cmd >| f", {lit(K::Clobber, "f")}},
      {"cmd < in", {lit(K::Read, "in")}},
      {"cmd <& 3", {lit(K::Other, "3")}},
      {"cmd > \"$HOME/x\"", {dyn(K::Write)}},
      {"cmd > $f", {dyn(K::Write)}},
      {"cmd > 'a$b'", {lit(K::Write, "a$b")}},
      {"cmd > \"a b\"", {lit(K::Write, "a b")}},
      {"cmd > ~/x", {lit(K::Write, "~/x")}},
      {"cmd > ~", {lit(K::Write, "~")}},
      {"cmd > ~bob/x", {dyn(K::Write)}},
      {"cmd > *.log", {dyn(K::Write)}},
      {"cmd 2> /dev/null > out", {lit(K::Write, "/dev/null"), lit(K::Write, "out")}},
      {"cat <<EOF > f\nhello\nEOF\n", {none(K::CatHeredocToFile), lit(K::Write, "f")}},
      {"tee f <<EOF\nhello\nEOF\n", {none(K::Heredoc)}},
      {"/bin/cat <<EOF > f\nhello\nEOF\n", {none(K::Heredoc), lit(K::Write, "f")}},
      {"cmd <<< word", {none(K::HereString)}},
      {"echo 'a > b'", {}},
  };
  // The heredoc rows depend on the command word: only a bare cat gives CatHeredocToFile, while tee
  // and /bin/cat give a plain Heredoc. A file redirect beside the heredoc is listed after it as an
  // entry of its own.
  for (const auto& c : cases) {
    auto f = must_parse(c.command);
    EXPECT_EQ(f.redirects, c.expected) << c.command;
  }
}

// The member pointer lets one loop test different fields. A row checks just the flag it names, so
// other flags the same command sets go unchecked.
struct FlagCase {
  const char* command;
  bool BashAstFacts::*flag;
  bool expected;
};

TEST(BashAst, Flags) {
  using F = BashAstFacts;
  // A newline separates only when commands stand on both sides of it. One at the end, inside
  // quotes, inside a heredoc body or after a blank and a backslash does not count, but "a\"
  // directly followed by a newline and "b" does. In the same way, a < or > is stray only when it
  // is neither a redirect, quoted nor in a comment.
  const std::vector<FlagCase> cases = {
      {"echo hi > out.txt", &F::stray_redirect_char, false},
      {"echo 'a > b'", &F::stray_redirect_char, false},
      {"echo \"x<y\"", &F::stray_redirect_char, false},
      {"# a > b", &F::stray_redirect_char, false},
      {"diff <(a) <(b)", &F::stray_redirect_char, true},
      {"echo a; echo b", &F::has_list, true},
      {"echo a; echo b", &F::separating_newline, false},
      {"echo a\necho b", &F::separating_newline, true},
      {"echo a\n", &F::separating_newline, false},
      {"echo a \\\n b", &F::separating_newline, false},
      {"echo a\\\nb", &F::separating_newline, true},
      {"echo 'a\nb'", &F::separating_newline, false},
      {"cat <<EOF > f\nline one\nline two\nEOF\n", &F::separating_newline, false},
      {"cat <<EOF > f\nline one\nEOF\nrm x", &F::separating_newline, true},
      {"ls -la", &F::has_list, false},
      {"make && make test", &F::has_list, true},
      {"(cd x && ls)", &F::has_subshell, true},
      {"(cd x && ls) > log", &F::has_subshell, false},
      {"true && (cd x) > log", &F::has_subshell, true},
      {"{ a; }", &F::has_compound_statement, true},
      {"while true; do (a); done", &F::has_subshell, false},
      {"if true; then (a); fi", &F::has_subshell, true},
      {"echo $(date)", &F::has_command_substitution, true},
      {"echo `date`", &F::has_command_substitution, true},
      {"diff <(a) <(b)", &F::has_process_substitution, true},
      {"echo ${x}", &F::has_expansion, true},
      {"echo $x", &F::has_expansion, false},
      {"echo $x", &F::has_command_substitution, false},
      {"\"ls\" -la", &F::dynamic_command_name, true},
      {"$CMD x", &F::dynamic_command_name, true},
      {"l\\s", &F::dynamic_command_name, true},
      {"command -v ls", &F::dynamic_command_name, false},
      {"builtin echo x", &F::dynamic_command_name, false},
      {"command -p $X", &F::dynamic_command_name, true},
      {"ls -la", &F::dynamic_command_name, false},
      {"echo $($X)", &F::dynamic_command_name, true},
      {"if then fi", &F::has_error, true},
      {"echo \"unterminated", &F::has_error, true},
      {"ls -la", &F::has_error, false},
  };
  // The subshell rows fix how far the search reaches. A redirect around a lone (...) hides it, yet
  // the same form after && is found, and a body under if is searched while one under while is not.
  for (const auto& c : cases) {
    auto f = must_parse(c.command);
    // Quotes or a backslash in the command word make it dynamic, even for "ls". The check looks
    // past command and its options, so command -p $X is dynamic and command -v ls is not.
    EXPECT_EQ(f.*(c.flag), c.expected) << c.command;
  }
}

TEST(BashAst, HeredocBodyRangesCoverTheBody) {
  std::string cmd = "cat <<EOF > f\nalpha\nbeta\nEOF\n";
  auto f = must_parse(cmd);
  ASSERT_EQ(f.heredoc_bodies.size(), 1u);
  // The range is half open, so end minus start is its length. The checks below ask that it covers
  // both body lines and leaves out the opening line; they do not fix whether the closing EOF
  // belongs to it.
  auto body = std::string_view(cmd).substr(f.heredoc_bodies[0].start,
                                           f.heredoc_bodies[0].end - f.heredoc_bodies[0].start);
  EXPECT_NE(body.find("alpha\nbeta"), std::string_view::npos);
  EXPECT_EQ(body.find("cat"), std::string_view::npos);
}

TEST(BashAst, EmptyTextGivesFactsWithoutCharacterFlags) {
  auto f = must_parse("");
  EXPECT_FALSE(f.stray_redirect_char);
  EXPECT_FALSE(f.separating_newline);
  EXPECT_TRUE(f.redirects.empty());
}

// Deep nesting and long lists must not exhaust the stack of a worker thread.
TEST(BashAst, DeeplyNestedAndLongInputsOnAWorkerThread) {
  // 1500 levels of "( " and " )" around ls make 6002 bytes, and the list below holds 4995 commands
  // of two bytes each, so one input is deep and the other wide.
  std::string nested;
  for (int i = 0; i < 1500; ++i) nested += "( ";
  nested += "ls";
  for (int i = 0; i < 1500; ++i) nested += " )";
  std::string list;
  while (list.size() < 9990) list += "a;";
  // The worker fills these and the test reads them only after the join, so no lock is needed.
  std::optional<BashAstFacts> a, b;
  std::thread t([&] {
    a = parse_bash(nested);
    b = parse_bash(list);
  });
  t.join();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->has_subshell);
  EXPECT_TRUE(b->has_list);
}

}  // namespace
}  // namespace qm::bash
