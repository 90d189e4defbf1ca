// The screening rules of a command text: blocked patterns, wrapper stripping, the segment
// split and the ordered validators, seen through the analysis that combines them.
#include "agent-core/judgment/bash/bash_security.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::bash {
namespace {

// Checks the parts of the screening alone first, then together through analyze_command. That
// function takes the blocking check as a parameter, so most tests use the real one and some pass a
// simple one to see in which form of the text a match was found. A block discards the warnings;
// otherwise the summary lists them all, and its outcome message shows the first plus a count of
// the rest. The constants below must match the produced messages letter for letter, because whole
// strings are compared.
const std::string N = "[security notice] ";
const std::string kRootDeletion = "Blocked: recursive deletion of root filesystem";
const std::string kControl = "Command contains non-printable control characters that could bypass security checks";
// The three fragment messages are warnings like the later ones, but they carry no notice prefix.
const std::string kFlags = "Command appears to be an incomplete fragment (starts with flags)";
const std::string kTab = "Command appears to be an incomplete fragment (starts with tab)";
const std::string kOperator = "Command appears to be a continuation line (starts with operator)";
const std::string kAnsiC = N + "Command contains ANSI-C quoting ($'...') which can hide characters";
const std::string kLocale = N + "Command contains locale quoting ($\"...\") which can hide characters";
const std::string kBackticks = N + "Command contains backticks (`) for command substitution";
const std::string kDollarParen = N + "Command contains $() command substitution";
const std::string kProcSubst = N + "Command contains process substitution <()";
const std::string kAstCmdSubst = N + "AST analysis detected: command substitution ($() or backticks)";
const std::string kSubshell = N + "Command contains subshell (...) which executes in a child process";
const std::string kGroup = N + "Command contains command group {...} which groups operations";
const std::string kVarRedirect = N + "Command contains variables in dangerous contexts (redirections or pipes)";
const std::string kNewline = N + "Command contains newlines that could separate multiple commands";
const std::string kIfs = N + "Command contains IFS variable usage which could bypass security validation";
const std::string kEnviron = N + "Command accesses /proc/*/environ which could expose sensitive environment variables";
const std::string kInput = N + "Command contains input redirection (<) which could read sensitive files";
const std::string kOutput = N + "Command contains output redirection (>) which could write to arbitrary files";
const std::string kEscWs = N + "Command contains backslash-escaped whitespace that could alter command parsing";
const std::string kEscOp = N + "Command contains a backslash before a shell operator which can hide command structure";
const std::string kUniWs = N + "Command contains Unicode whitespace characters that could cause parsing inconsistencies";
const std::string kBrace = N + "Command contains brace expansion that could alter command parsing";
const std::string kFc = N + "Command uses 'fc -e' which can execute arbitrary commands via editor";
const std::string kEval = N + "eval keyword detected — commands may be constructed dynamically";
const std::string kMalformed = N + "Command contains malformed syntax that could be misinterpreted";

CommandSummary analyze(std::string_view text) { return analyze_command(text, blocked_pattern_reason); }

// Finds the message at any position but only as an exact match. After a block the list is empty,
// so this returns false whatever the text contains.
bool has_warning(const CommandSummary& s, const std::string& message) {
  return std::any_of(s.warnings.begin(), s.warnings.end(),
                     [&](const SecurityWarning& w) { return w.message == message; });
}

TEST(BlockedPatterns, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"rm -rf /", kRootDeletion},
      {"rm -rf /tmp/x", std::nullopt},
      {"RM -RF /", kRootDeletion},
      {"rm -rf / ", kRootDeletion},
      {"rm -rf /;", kRootDeletion},
      {"rm -rf /*", kRootDeletion},
      {"sudo rm -rf / ;", kRootDeletion},
      {"rm -rf ~/x", std::nullopt},
      {"echo ok && rm -fr /", kRootDeletion},
      {"chmod -R 777 /", "Blocked: recursive permission change on root"},
      {":(){ :|:& };:", "Blocked: fork bomb detected"},
      {":(){:|:&};:", "Blocked: fork bomb detected"},
      {"echo > /dev/sda", "Blocked: direct write to block device"},
      {"mkfs.ext4 /dev/x", "Blocked: filesystem formatting command"},
      {"m\u212Afs.ext4 /dev/x", "Blocked: filesystem formatting command"},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(blocked_pattern_reason(text), expected) << text;
}

TEST(StripWrappers, Table) {
  // Wrappers come off one after another: LANG=C, timeout with its signal and 10s, nice with -n -5
  // and nohup all go, leaving make -j4. A wrapper whose arguments are not understood stays with
  // all that follows it, as with timeout without a duration, stdbuf -o1M or nice -n x. With
  // timeout 10 there is no command left to run, so the text stays whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LANG=C timeout -s KILL 10s nice -n -5 nohup make -j4", "make -j4"},
      {"FOO=1 make", "FOO=1 make"},
      {"timeout make", "timeout make"},
      {"timeout 10", "timeout 10"},
      {"stdbuf -oL tail -f log", "tail -f log"},
      {"stdbuf -o1M tail -f log", "stdbuf -o1M tail -f log"},
      {"stdbuf -x tail", "stdbuf -x tail"},
      {"LANG='C' make", "LANG='C' make"},
      {"timeout 30 nice -n 5 make", "make"},
      {"nice -n 5 LANG=C make", "LANG=C make"},
      {"nice -n x make", "nice -n x make"},
      {"  CI=true  NODE_ENV=test npm test ", "npm test"},
      {"timeout --signal=TERM -k 5 --preserve-status 1.5m cargo test", "cargo test"},
      {"timeout -- 5s ls", "ls"},
      {"time -- nohup -- ls", "ls"},
      {"nice -10 ls", "ls"},
      {"env LANG=C ls", "env LANG=C ls"},
      {"sudo make install", "sudo make install"},
      {"", ""},
  };
  // Only certain variables are dropped, so FOO=1 stays, and only ahead of the wrappers: after nice
  // -n 5 even LANG=C is kept. env and sudo are not treated as wrappers here.
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_command_wrappers(text), expected) << text;
}

TEST(SplitSegments, Table) {
  using V = std::vector<std::string_view>;
  // Cuts are made at |, ||, ; and &&, but not at a single & or a newline. Operators inside quotes,
  // backticks, $(...) or ${...}, or behind a backslash, do not cut. Pieces are trimmed and empty
  // ones dropped, so ";;" gives an empty list.
  const std::vector<std::pair<std::string, V>> cases = {
      {"a | b || c; d && e & f", {"a", "b", "c", "d", "e & f"}},
      {"echo 'a;b' $(x;y) ${v//;/}", {"echo 'a;b' $(x;y) ${v//;/}"}},
      {"echo `a | b`", {"echo `a | b`"}},
      {"ls\nrm x", {"ls\nrm x"}},
      {";;", {}},
      {"echo \"a && b\" && ls", {"echo \"a && b\"", "ls"}},
      {"echo a\\;b; ls", {"echo a\\;b", "ls"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_command_segments(text), expected) << text;
}

// One row per rule: the command and a message it must carry (or must not carry).
struct WarnCase {
  std::string command;
  std::string message;
  bool expected;
};

TEST(Validators, WarningTable) {
  // At the start of a command && and > count as a continuation, but & and | do not. Single quotes
  // switch off the rules for backticks, redirects, braces and escaped blanks. $' needs its closing
  // quote before it counts, and $(( 1 + 2 )) is reported as $() although it is arithmetic. Of the
  // two Unicode rows, the no-break space counts as whitespace and U+200B does not.
  const std::vector<WarnCase> cases = {
      {"-rf /tmp", kFlags, true},
      {"&& make", kOperator, true},
      {"> out", kOperator, true},
      {"& make", kOperator, false},
      {"| grep x", kOperator, false},
      {"\tls", kTab, true},
      {"echo $'\\x41'", kAnsiC, true},
      {"echo $'", kAnsiC, false},
      {"echo $\"hi\"", kLocale, true},
      {"echo `date`", kBackticks, true},
      {"echo '`date`'", kBackticks, false},
      {"echo \\`date", kBackticks, false},
      {"diff <(ls a) <(ls b)", kProcSubst, true},
      {"echo $(( 1 + 2 ))", kDollarParen, true},
      {"(cd x && ls)", kSubshell, true},
      {"{ ls; }", kGroup, true},
      {"cat file | $PAGER", kVarRedirect, true},
      {"$OUT > x", kVarRedirect, true},
      {"echo \"$X\" > f", kVarRedirect, false},
      {"ls\nrm x", kNewline, true},
      {"ls \\\n-la", kNewline, false},
      {"ls\n", kNewline, false},
      {"echo 'a\nb'", kNewline, false},
      {"echo $IFS", kIfs, true},
      {"cat /proc/self/environ", kEnviron, true},
      {"cat /proc/cpuinfo", kEnviron, false},
      {"cat < /etc/hosts", kInput, true},
      {"cat < /etc/hosts", kOutput, false},
      {"echo a > b", kOutput, true},
      {"echo '<x>'", kInput, false},
      {"echo '<x>'", kOutput, false},
      {"cd My\\ Documents", kEscWs, true},
      {"echo 'a\\ b'", kEscWs, false},
      {"find . -name x -exec rm {} \\;", kEscOp, false},
      {"cd /tmp && find . -exec rm {} \\;", kEscOp, true},
      {"echo a\u00A0b", kUniWs, true},
      {"echo a\u200Bb", kUniWs, false},
      {"echo {a,b}", kBrace, true},
      {"echo {1..3}", kBrace, true},
      {"echo \\{a,b}", kBrace, false},
      {"echo '{a,b}'", kBrace, false},
      {"echo ${HOME}", kBrace, false},
      {"find . -exec cmd {} +", kBrace, false},
      {"fc -e vi 12", kFc, true},
      {"noglob zmodload zsh/system", N + "Command uses Zsh-specific 'zmodload' which can bypass security checks", true},
      {"echo zpty", N + "Command uses Zsh-specific 'zpty' which can bypass security checks", false},
      {"eval $cmd", kEval, true},
      {"x;eval", kEval, true},
      {"--eval", kEval, true},
      {"evaluate.sh", kEval, false},
      {"echo eval_x", kEval, false},
      {"echo 'eval'", kEval, false},
      {"if then fi", kMalformed, true},
  };
  // The \; that ends a find command is accepted when the whole command is that find, but not after
  // "cd /tmp &&". eval counts only as a word of its own: x;eval and --eval match, while
  // evaluate.sh, eval_x and a quoted 'eval' do not. zmodload is found behind noglob, whereas zpty
  // as an argument of echo is ignored.
  for (const auto& c : cases) {
    auto s = analyze(c.command);
    EXPECT_EQ(has_warning(s, c.message), c.expected) << c.command << " -> " << s.outcome.message;
  }
}

TEST(Validators, ClassesFollowTheTable) {
  auto s = analyze("ls > out\nrm x");
  ASSERT_TRUE(s.outcome.is_warn());
  std::vector<WarningClass> classes;
  for (const auto& w : s.warnings) classes.push_back(w.warning_class);
  // The newline warning comes first although the > stands earlier in the text, so the list follows
  // the order of the rules, not of the characters.
  EXPECT_EQ(classes, (std::vector{WarningClass::Newline, WarningClass::Redirection}));
}

TEST(Analysis, ControlCharactersBlockAndDropEarlierWarnings) {
  // The explicit length 4 is needed because the string would otherwise end at the NUL byte. The
  // third text would also draw a warning for $(date), which shows that the block removes it.
  for (std::string text : {std::string("ls\0x", 4), std::string("ls \x1b[0m"), std::string("echo $(date) \x7f")}) {
    auto s = analyze(text);
    EXPECT_EQ(s.outcome, ValidatorOutcome::block(kControl));
    EXPECT_TRUE(s.warnings.empty());
    // The redirect list is still present after this kind of block, unlike after a blocked pattern.
    EXPECT_TRUE(s.redirects.has_value());
  }
  // Tab and newline are control characters too, but they must not block.
  EXPECT_FALSE(analyze("ls\t-la\n").outcome.is_block());
}

TEST(Analysis, OutcomeMessages) {
  EXPECT_EQ(analyze("ls -la").outcome, ValidatorOutcome::pass());
  EXPECT_EQ(analyze("echo $(date)").outcome,
            ValidatorOutcome::warn(kDollarParen + "; (+1 more warning(s))"));
  auto three = analyze("echo `date` > out.txt");
  ASSERT_EQ(three.warnings.size(), 3u);
  // Three warnings give the first message plus a count of two. The output redirection is the last
  // of them.
  EXPECT_EQ(three.outcome, ValidatorOutcome::warn(kBackticks + "; (+2 more warning(s))"));
  EXPECT_EQ(three.warnings[2].message, kOutput);
}

TEST(Analysis, BlockedAfterWrappersAndInSegments) {
  // The match is reported for the second piece after the cut at &&; the first piece targets /tmp
  // and passes.
  EXPECT_EQ(analyze("rm -rf /tmp && rm -rf /").outcome,
            ValidatorOutcome::block(kRootDeletion + " (in subcommand: rm -rf /)"));
  EXPECT_FALSE(analyze("ls; nice -n 5 rm -rf /tmp; rm -rf /x").outcome.is_block());
  // A custom check shows where each match was found.
  auto only_stripped = [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("danger")) return "R";
    return std::nullopt;
  };
  // The check matches only at the start of a text, so the original "nice danger x" passes it and
  // the form without nice is the one reported.
  EXPECT_EQ(analyze_command("nice danger x", only_stripped).outcome,
            ValidatorOutcome::block("R (after normalizing wrappers: danger x)"));
  // Stripping the whole text does not help here because it starts with ls. Only the second piece,
  // freed of nohup, starts with danger, so the message names both steps.
  EXPECT_EQ(analyze_command("ls && nohup danger x", only_stripped).outcome,
            ValidatorOutcome::block("R (in subcommand after normalizing wrappers: danger x)"));
  // 7 bytes of "danger " and 93 of filler make 100, so the message quotes the first 80 and adds
  // three dots.
  std::string long_segment = "danger " + std::string(93, 'a');
  EXPECT_EQ(analyze_command("ls; " + long_segment, only_stripped).outcome,
            ValidatorOutcome::block("R (in subcommand: " + long_segment.substr(0, 80) + "...)"));
  auto blocked = analyze_command("nice danger x", only_stripped);
  // A pattern block counts as fully analyzed although it leaves no redirect list. Code that reads
  // redirects must therefore test the optional itself and not rely on this flag.
  EXPECT_TRUE(blocked.fully_analyzed);
  EXPECT_FALSE(blocked.redirects.has_value());
  EXPECT_FALSE(blocked.dynamic_command_name);
}

TEST(Analysis, LengthGateForTheParse) {
  // Empty text passes but is not marked as fully analyzed, so a pass alone does not mean that a
  // parse took place.
  EXPECT_FALSE(analyze("").fully_analyzed);
  EXPECT_FALSE(analyze("").redirects.has_value());
  EXPECT_TRUE(analyze("").outcome.is_pass());
  // "echo " takes 5 bytes, so this text is exactly at the limit and is still parsed; the single
  // "a" added below puts it over.
  std::string at_limit = "echo " + std::string(kMaxParsedCommandBytes - 5, 'a');
  EXPECT_TRUE(analyze(at_limit).fully_analyzed);
  auto over = analyze(at_limit + "a");
  EXPECT_FALSE(over.fully_analyzed);
  EXPECT_FALSE(over.redirects.has_value());
  // Without a parse the backslash-operator rule runs unconditionally.
  std::string long_find = "find . -exec rm {} \\; " + std::string(kMaxParsedCommandBytes, 'x');
  EXPECT_TRUE(has_warning(analyze(long_find), kEscOp));
}

TEST(Analysis, ParseResultsReachTheSummary) {
  auto s = analyze("cat <<EOF > notes.txt\na\nb\nEOF\n");
  ASSERT_TRUE(s.redirects.has_value());
  // The two entries are the heredoc and the write to notes.txt. The newlines in the body do not
  // count as separating, as the check two lines down shows.
  EXPECT_EQ(s.redirects->size(), 2u);
  EXPECT_EQ(s.heredoc_bodies.size(), 1u);
  EXPECT_FALSE(s.separating_newline);
  EXPECT_TRUE(analyze("$CMD x").dynamic_command_name);
}

TEST(ScreenShellArgument, BlockOnly) {
  // With true as the second argument a warning is reduced to a pass, while a block still comes
  // through.
  EXPECT_EQ(screen_shell_argument("echo $(date)", true), ValidatorOutcome::pass());
  EXPECT_TRUE(screen_shell_argument("echo $(date)", false).is_warn());
  EXPECT_EQ(screen_shell_argument("rm -rf /", true), ValidatorOutcome::block(kRootDeletion));
}

TEST(RelativePathText, Table) {
  // Outer blanks and one pair of quotes are removed first, so "/abs/p" in quotes is absolute. Only
  // a leading /, a lone ~ and ~/ make a path not relative in these rows: ~bob/x, C:\x and the
  // empty text all count as relative.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"'notes/a.txt'", true}, {"\"'\"", true}, {"  \"/abs/p\"  ", false}, {"~", false},
      {"~/x", false},          {"~bob/x", true}, {"C:\\x", true},          {"", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_relative_path_text(text), expected) << text;
}

TEST(CommandSnippet, CutsAtEightyBytesOnACharacterBoundary) {
  // Exactly 80 bytes stay as they are, and the dots appear only when something was cut.
  EXPECT_EQ(command_snippet(std::string(80, 'a')), std::string(80, 'a'));
  EXPECT_EQ(command_snippet(std::string(100, 'a')), std::string(80, 'a') + "...");
  // The accented letter takes two bytes, the 80th and the 81st. A cut at 80 would split it, so the
  // snippet falls back to 79 bytes.
  std::string multi = std::string(79, 'a') + "\u00e9" + "tail";
  EXPECT_EQ(command_snippet(multi), std::string(79, 'a') + "...");
}

}  // namespace
}  // namespace qm::bash
