/*
 * Reports which options and operands make known programs write files, delete, run other code or
 * change settings. command_option_effects splits a command into simple commands and strips their
 * wrappers; simple_command_effects then turns one into words and finds its program in the families
 * table. A program there has either its own analyser or an option table that scan_options walks,
 * and both append to one result vector through Effects. A program outside the table yields no
 * effects. The analysis sees only the command text: scripts or configuration kept in files are not
 * opened, and naming one is mostly reported as running a program.
 */
#include "agent-core/judgment/bash/writing_options.h"

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/providers/text_util.h"

#include <algorithm>
#include <array>
#include <optional>

namespace qm::bash {

// Named rather than anonymous: these helpers share a translation unit with others of this
// folder in unity builds.
namespace writing_detail {

using Words = std::vector<std::string>;
using Kind = OptionEffectKind;

// Returns a view into the argument, so the word must outlive the result. "/usr/bin/git" gives
// "git".
std::string_view base_name(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Changes ASCII letters only, independent of the locale, which is enough to compare git's keys
// with the lower-case lists below.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Collects findings for one program into a vector owned by the caller, which must outlive this
// object. Every analyser reports through it, so the program name is filled in the same way for
// all.
struct Effects {
  std::vector<OptionEffect>& out;
  std::string program;
  // Copies its views into strings, so callers may pass temporaries. An empty target means that the
  // affected file or program is not named; runs_code is set by the git configuration checks alone.
  void add(Kind kind, std::string_view option, std::string_view target = {}, bool runs_code = false) {
    out.push_back({kind, program, std::string(option), std::string(target), runs_code});
  }
};

// One option of a program whose use makes the invocation write, delete, run or change settings.
struct Rule {
  std::string_view long_name;  // without "--"; empty when the option has no long form
  char short_name;             // 0 when it has no short form
  // Decides whether the rest of the word, or else the next word, belongs to the option. A wrong
  // setting shifts every later word between value and operand.
  bool takes_value;
  Kind kind;
};

// Getopt-style options of a program: the writing rules and the other options that take a value
// (so that their values are not read as options or operands).
struct OptionSpec {
  std::vector<Rule> rules;
  // Letters of options that take a value but have no effect worth reporting. In sort's "-k 2 -o
  // out", listing "k" keeps "2" from becoming an operand.
  std::string_view short_values;
  // The same for long options, written without "--".
  std::vector<std::string_view> long_values;
};

// Walks getopt-style words from `from`: reports every rule hit (a long option matches when its
// name is the rule's name or an abbreviation of it, as getopt accepts unique prefixes) and
// returns the operands.
Words scan_options(const Words& words, std::size_t from, const OptionSpec& spec, Effects& fx) {
  Words operands;
  bool options_done = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-", which usually stands for standard input or output, is an operand, and so is
    // everything after "--".
    if (options_done || w.size() < 2 || w[0] != '-') {
      operands.push_back(w);
      continue;
    }
    if (w == "--") {
      options_done = true;
      continue;
    }
    if (w.starts_with("--")) {
      std::string_view body = std::string_view(w).substr(2);
      std::size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      std::optional<std::string> inline_value;
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      const Rule* hit = nullptr;
      // The exact name is looked for first, so curl's "--trace" cannot be taken for
      // "--trace-ascii". Only then does an abbreviation count, and table order settles one that
      // fits several rules: "--out" gives "output", listed before "output-dir".
      for (const auto& r : spec.rules)
        if (!r.long_name.empty() && r.long_name == name) hit = &r;
      if (!hit)
        for (const auto& r : spec.rules)
          if (!hit && !r.long_name.empty() && r.long_name.starts_with(name)) hit = &r;
      if (hit) {
        std::string value;
        // A value after "=" wins, even an empty one; otherwise the next word is consumed. The
        // effect carries the full name, so "--outp x" is reported as "--output" with target "x".
        if (inline_value) value = *inline_value;
        else if (hit->takes_value && i + 1 < words.size()) value = words[++i];
        fx.add(hit->kind, "--" + std::string(hit->long_name), value);
        continue;
      }
      // With "=" the value is already inside this word, so the next one must stay available as an
      // operand or option.
      if (!inline_value && std::find(spec.long_values.begin(), spec.long_values.end(), name) != spec.long_values.end())
        ++i;
      continue;
    }
    // Short options may share a word. In curl's "-sSo out", "s" and "S" are passed over and "o",
    // being last, takes the next word; in "-oout" the value is "out". Once an option has taken its
    // value the word is finished, since the remaining letters are not options.
    for (std::size_t k = 1; k < w.size(); ++k) {
      char c = w[k];
      const Rule* hit = nullptr;
      for (const auto& r : spec.rules)
        if (r.short_name == c) hit = &r;
      if (hit) {
        if (!hit->takes_value) {
          fx.add(hit->kind, std::string("-") + c, "");
          continue;
        }
        std::string value = w.substr(k + 1);
        if (value.empty() && i + 1 < words.size()) value = words[++i];
        fx.add(hit->kind, std::string("-") + c, value);
        break;
      }
      if (spec.short_values.find(c) != std::string_view::npos) {
        // A value letter in the middle of a word owns the rest of it: "-k2" leaves the next word
        // alone, while "-k 2" skips it.
        if (k + 1 == w.size()) ++i;  // the value is the next word
        break;
      }
    }
  }
  return operands;
}

// ---- git -------------------------------------------------------------------------------

// A "-c key=value" or "--config-env key=VAR" of a git invocation.
void git_transient_config(std::string_view option, std::string_view value, Effects& fx) {
  // Both forms put the key before the first "=", so "core.pager=less" gives "core.pager". With no
  // "=" the whole value is the key.
  std::string_view key = value.substr(0, value.find('='));
  if (git_config_key_runs_code(key)) fx.add(Kind::ChangesGitConfig, option, key, true);
  else fx.add(Kind::ChangesSettings, option, key);
}

// Tells a read of the configuration from a write by flags, by subcommand, or by counting words:
// "git config user.name" reads, "git config user.name Bob" writes. A write is reported with its
// key, and a second time as a file write when the command names the file.
void git_config(const Words& rest, Effects& fx) {
  static constexpr std::array<std::string_view, 8> kWriteFlags{
      "--add", "--replace-all", "--unset", "--unset-all", "--rename-section", "--remove-section", "-e", "--edit"};
  static constexpr std::array<std::string_view, 9> kReadFlags{"--get",        "--get-all",      "--get-regexp",
                                                              "--get-urlmatch", "--get-color",  "--get-colorbool",
                                                              "-l",           "--list",         "--blob"};
  static constexpr std::array<std::string_view, 4> kValueOptions{"--type", "--default", "--comment", "--blob"};
  static constexpr std::array<std::string_view, 5> kWriteSubcommands{"set", "unset", "rename-section",
                                                                     "remove-section", "edit"};
  bool writing = false, reading = false;
  std::optional<std::string> file;
  Words positionals;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (w == "--global") file = "~/.gitconfig";
    else if (w == "--system") file = "/etc/gitconfig";
    else if (w == "-f" || w == "--file") file = i + 1 < rest.size() ? rest[++i] : std::string();
    else if (w.starts_with("--file=")) file = w.substr(7);
    else if (one_of(w, kWriteFlags)) writing = true;
    else if (one_of(w, kReadFlags)) {
      reading = true;
      // The value of "--blob" must be skipped here, or it would count as a word and tilt the count
      // that decides between reading and writing.
      if (w == "--blob") ++i;
    } else if (one_of(w, kValueOptions)) ++i;
    else if (!w.starts_with("-")) positionals.push_back(w);
  }
  std::string key;
  // The subcommand forms are settled before counting: "git config get user.name" has two words and
  // would otherwise pass for setting a key named "get".
  if (!positionals.empty() && (positionals[0] == "get" || positionals[0] == "list")) {
    reading = true;
    writing = false;
  } else if (!positionals.empty() && one_of(std::string_view(positionals[0]), kWriteSubcommands)) {
    writing = true;
    if (positionals.size() > 1) key = positionals[1];
  } else {
    if (!positionals.empty()) key = positionals[0];
    // Two words mean key and value, unless a read flag says that the second is an argument of the
    // query.
    if (!reading && positionals.size() >= 2) writing = true;
  }
  if (!writing) return;
  // An edit in an editor or a key that cannot be told may set anything.
  bool runs_code = key.empty() || git_config_key_runs_code(key);
  fx.add(Kind::ChangesGitConfig, "config", key, runs_code);
  // Without a file option, or with "-f" lacking its value, no file is named and the
  // ChangesGitConfig effect stands alone.
  if (file && !file->empty()) fx.add(Kind::WritesFile, "config", *file);
}

// Walks the global options up to the subcommand, reporting settings passed on the way, then reads
// the remaining words by that subcommand's rules. A subcommand without a branch below adds
// nothing.
void git(const Words& words, Effects& fx) {
  static constexpr std::array<std::string_view, 4> kValueGlobals{"-C", "--git-dir", "--work-tree", "--namespace"};
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // These take the next word. If it were not skipped, "git -C /tmp log" would yield "/tmp" as
    // the subcommand.
    if (one_of(w, kValueGlobals) || w == "--super-prefix") {
      ++i;
    } else if (w == "-c" || w == "--config-env") {
      if (i + 1 < words.size()) git_transient_config(w, words[++i], fx);
    } else if (w.starts_with("-c") && w.size() > 2) {
      git_transient_config("-c", std::string_view(w).substr(2), fx);
    } else if (w.starts_with("--config-env=")) {
      git_transient_config("--config-env", std::string_view(w).substr(13), fx);
    } else if (w.starts_with("--exec-path=")) {
      fx.add(Kind::RunsProgram, "--exec-path", std::string_view(w).substr(12));
    } else if (!w.starts_with("-")) {
      break;
    }
  }
  if (i >= words.size()) return;
  const std::string& sub = words[i];
  Words rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  static constexpr std::array<std::string_view, 11> kDiffOutput{
      "log",  "show",       "diff",  "diff-tree", "diff-index", "diff-files", "whatchanged",
      "range-diff", "stash", "reflog", "format-patch"};
  static const std::vector<std::string_view> kNoLongValues;
  if (one_of(std::string_view(sub), kDiffOutput)) {
    // "--output" has no short form for these subcommands. format-patch adds "-o" for its output
    // folder, so the extra rule goes into this call's own copy of the table.
    OptionSpec spec{{{"output", 0, true, Kind::WritesFile}}, "SGOlU", kNoLongValues};
    if (sub == "format-patch") spec.rules.push_back({"output-directory", 'o', true, Kind::WritesFile});
    scan_options(rest, 0, spec, fx);
  } else if (sub == "archive") {
    scan_options(rest, 0,
                 OptionSpec{{{"output", 'o', true, Kind::WritesFile}, {"exec", 0, true, Kind::RunsProgram}}, "",
                            {"prefix", "format", "remote", "add-file", "add-virtual-file"}},
                 fx);
  } else if (sub == "grep") {
    // The pager after "-O" is optional and must be attached to it, so the option is a plain flag
    // here and the next word is not consumed.
    scan_options(rest, 0, OptionSpec{{{"open-files-in-pager", 'O', false, Kind::RunsProgram}}, "efABCm", {}}, fx);
  } else if (sub == "ls-remote" || sub == "fetch" || sub == "pull" || sub == "clone") {
    // "-u" is read as upload-pack for clone alone; for the other three the NUL letter means there
    // is no short form.
    scan_options(rest, 0, OptionSpec{{{"upload-pack", sub == "clone" ? 'u' : '\0', true, Kind::RunsProgram}}, "", {}},
                 fx);
  } else if (sub == "bundle") {
    if (!rest.empty() && rest[0] == "create") {
      // The first word that is not an option is the bundle file; the words after it choose
      // revisions.
      for (std::size_t k = 1; k < rest.size(); ++k)
        if (!rest[k].starts_with("-")) {
          fx.add(Kind::WritesFile, "bundle create", rest[k]);
          break;
        }
    }
  } else if (sub == "config") {
    git_config(rest, fx);
  } else if (sub == "remote") {
    static constexpr std::array<std::string_view, 3> kReading{"show", "get-url", "-v"};
    Words ops;
    for (const auto& w : rest)
      if (!w.starts_with("-")) ops.push_back(w);
    // Plain "git remote" only lists, so at least one word is needed. A subcommand outside the
    // reading ones counts as a change: "git remote add up URL" is reported with target
    // "remote.up".
    if (!ops.empty() && !one_of(std::string_view(ops[0]), kReading))
      fx.add(Kind::ChangesGitConfig, "remote " + ops[0], ops.size() > 1 ? "remote." + ops[1] : "remote", false);
  } else if (sub == "submodule") {
    if (std::find(rest.begin(), rest.end(), "foreach") != rest.end())
      fx.add(Kind::RunsProgram, "submodule foreach");
  } else if (sub == "worktree") {
    Words ops;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      // Skips values that would look like paths: "worktree add -b topic ../wt" leaves "add" and
      // "../wt", so the folder is the second word.
      if (rest[k] == "-b" || rest[k] == "-B" || rest[k] == "--reason") {
        ++k;
        continue;
      }
      if (!rest[k].starts_with("-")) ops.push_back(rest[k]);
    }
    if (ops.size() >= 2 && (ops[0] == "add" || ops[0] == "move"))
      fx.add(Kind::WritesFile, "worktree " + ops[0], ops[0] == "add" ? ops[1] : ops.back());
    if (ops.size() >= 2 && ops[0] == "remove") fx.add(Kind::Deletes, "worktree remove", ops[1]);
  } else if (sub == "hook") {
    fx.add(Kind::RunsProgram, "hook");
  }
}

// ---- find ------------------------------------------------------------------------------

bool deleting_program(std::string_view name) {
  return name == "rm" || name == "srm" || name == "shred" || name == "unlink" || name == "rmdir";
}

// Reads the words in the order find expects: leading options, starting points, then the
// expression. The starting points must be known before the expression is read, because deletions
// are reported against them.
void find(const Words& words, Effects& fx) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "-H" || w == "-L" || w == "-P" || w.starts_with("-O")) ++i;
    else if (w == "-D") i += 2;
    else break;
  }
  Words starts;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The first word that looks like a test, an action or an operator ends the list of starting
    // points.
    if (w.starts_with("-") || w == "(" || w == ")" || w == "!" || w == ",") break;
    starts.push_back(w);
  }
  // GNU find searches the current folder when no starting point is given, so a bare "find -delete"
  // is reported as deleting ".".
  if (starts.empty()) starts.push_back(".");
  auto delete_starts = [&](std::string_view option) {
    // Which files match is known only at run time, so every starting point is reported as the
    // place of deletion.
    for (const auto& s : starts) fx.add(Kind::Deletes, option, s);
  };
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-delete") {
      delete_starts(w);
    } else if (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") {
      std::size_t first = i + 1;
      std::size_t end = first;
      // The inner command ends at ";" or at a "+" directly after "{}"; a "+" elsewhere is an
      // ordinary argument. shell_words has already turned "\;" into ";".
      while (end < words.size() && words[end] != ";" && !(words[end] == "+" && end > first && words[end - 1] == "{}"))
        ++end;
      std::string inner = first < words.size() ? std::string(base_name(words[first])) : std::string();
      fx.add(Kind::RunsProgram, w, inner);
      // Reported in addition to RunsProgram: "find src -exec rm {} +" gives a run of "rm" and a
      // deletion of "src".
      if (deleting_program(inner)) delete_starts(w + " " + inner);
      // Jumps to the terminator, so that words of the inner command, such as a "-delete" among its
      // arguments, are not read as actions of find.
      i = end;
    } else if (w == "-fprint" || w == "-fprint0" || w == "-fls" || w == "-fprintf") {
      if (i + 1 < words.size()) fx.add(Kind::WritesFile, w, words[i + 1]);
      // "-fprintf" has a format after the file name; both are skipped so that a format starting
      // with "-" is not read as an action.
      i += w == "-fprintf" ? 2 : 1;
    }
  }
}

// ---- sed, awk --------------------------------------------------------------------------

// The file a "w" command or flag names: the rest of the line.
std::string rest_of_line(std::string_view script, std::size_t& i) {
  while (i < script.size() && (script[i] == ' ' || script[i] == '\t')) ++i;
  // The name runs to the end of the line, semicolons included: "w out;p" names the file "out;p".
  // The index stops on the newline, which the main loop then skips.
  std::size_t start = i;
  while (i < script.size() && script[i] != '\n') ++i;
  return std::string(script.substr(start, i - start));
}

// Reads a sed script far enough to find the commands that write ("w", "W", the "w" flag of
// "s") or run ("e", the "e" flag of "s"). A script it cannot follow counts as running.
void sed_script(std::string_view s, Effects& fx) {
  std::size_t i = 0;
  // Expects the index just after an opening delimiter and leaves it just after the closing one. A
  // backslash takes the next character with it, so "\/" does not end the pattern. An unclosed
  // pattern runs to the end of the script, and the index may end past it, which is why the tests
  // use "<".
  auto skip_delimited = [&](char delim) {
    while (i < s.size() && s[i] != delim) {
      if (s[i] == '\\') ++i;
      ++i;
    }
    if (i < s.size()) ++i;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '{' || c == '}' || c == '!') {
      ++i;
      continue;
    }
    // Addresses: line numbers, "$", regular expressions, ranges and steps.
    if ((c >= '0' && c <= '9') || c == '$' || c == ',' || c == '~' || c == '+') {
      ++i;
      continue;
    }
    if (c == '/') {
      ++i;
      skip_delimited('/');
      if (i < s.size() && (s[i] == 'I' || s[i] == 'M')) ++i;
      continue;
    }
    // An address may choose its own delimiter: in "\%a/b%d" it is "%", the pattern is "a/b" and
    // "d" is the command.
    if (c == '\\' && i + 1 < s.size()) {
      char delim = s[i + 1];
      i += 2;
      skip_delimited(delim);
      continue;
    }
    ++i;
    switch (c) {
      case 's': {
        if (i >= s.size()) return;
        char delim = s[i++];
        // The first call passes the pattern, the second the replacement, and flags follow. For
        // "s/a/b/w out" they stop after "a/" and "b/", flag "w" is read, and the rest of the line
        // gives "out".
        skip_delimited(delim);
        skip_delimited(delim);
        while (i < s.size() && s[i] != ';' && s[i] != '\n' && s[i] != '}') {
          // Flags may be combined, so the loop goes on after "e". After "w" it must stop, because
          // the file name has used up the line.
          char flag = s[i++];
          if (flag == 'e') fx.add(Kind::RunsProgram, "s///e");
          if (flag == 'w') {
            fx.add(Kind::WritesFile, "s///w", rest_of_line(s, i));
            break;
          }
        }
        break;
      }
      // Has two delimited parts and no flags. They are skipped so that their letters are not taken
      // for commands.
      case 'y': {
        if (i >= s.size()) return;
        char delim = s[i++];
        skip_delimited(delim);
        skip_delimited(delim);
        break;
      }
      case 'w':
      case 'W': fx.add(Kind::WritesFile, std::string(1, c), rest_of_line(s, i)); break;
      case 'e': fx.add(Kind::RunsProgram, "e", rest_of_line(s, i)); break;
      // The argument is a file to read or text to insert. It is passed over, since a "w" or "e" in
      // it is not a command.
      case 'r': case 'R': case 'a': case 'i': case 'c': rest_of_line(s, i); break;
      // A label or branch target ends at ";" or at the newline, unlike the file names above.
      case ':': case 'b': case 't': case 'T':
        while (i < s.size() && s[i] != ';' && s[i] != '\n') ++i;
        break;
      // May be followed by a number, an exit code or a line length, which is skipped.
      case 'q': case 'Q': case 'l': case 'L':
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        break;
      case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N': case 'p':
      case 'P': case 'x': case 'z': case 'F': break;
      default:
        // Any other letter, including the "#" of a comment, stops the reading. What follows is
        // unknown, so the script is reported as able to run a program.
        fx.add(Kind::RunsProgram, "sed script", std::string(1, c));
        return;
    }
  }
}

// Feeds every inline script to sed_script and collects operands on the way. Writes by "-i" are
// reported at the end, when it is known whether the option occurs and which operands are files.
void sed(const Words& words, Effects& fx) {
  bool in_place = false, script_given = false;
  Words operands;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      operands.insert(operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (w.starts_with("--")) {
      if (w == "--in-place" || w.starts_with("--in-place=")) in_place = true;
      else if (w == "--expression" || w.starts_with("--expression=")) {
        script_given = true;
        // "--expression" has 12 characters, so a longer word has "=" at position 12 and the script
        // from 13 on; otherwise the script is the next word.
        sed_script(w.size() > 12 ? std::string_view(w).substr(13) : (i + 1 < words.size() ? words[++i] : ""), fx);
      } else if (w == "--file" || w.starts_with("--file=")) {
        script_given = true;
        if (w == "--file") ++i;
        fx.add(Kind::RunsProgram, "--file");  // a script file this analysis does not read
      } else if (w == "--line-length") ++i;
      continue;
    }
    if (w.size() < 2 || w[0] != '-') {
      operands.push_back(w);
      continue;
    }
    for (std::size_t k = 1; k < w.size(); ++k) {
      char c = w[k];
      // Ends the word: in "-ie" the "e" is a backup suffix, not an option that brings a script. In
      // "-ni" the "n" is passed over first and "i" is still seen.
      if (c == 'i') {
        in_place = true;  // the rest of the word is the backup suffix
        break;
      }
      if (c == 'e' || c == 'f' || c == 'l') {
        std::string value = w.substr(k + 1);
        // The value is the rest of the word or the next word; this also keeps the number after
        // "-l" out of the operands.
        if (value.empty() && i + 1 < words.size()) value = words[++i];
        if (c == 'e') {
          script_given = true;
          sed_script(value, fx);
        } else if (c == 'f') {
          script_given = true;
          fx.add(Kind::RunsProgram, "-f");
        }
        break;
      }
    }
  }
  std::size_t files_from = 0;
  // Without a script option the first operand is the script and files start at the second. With
  // one, all operands are files: "sed -i -e p a b" reports writes to "a" and "b".
  if (!script_given && !operands.empty()) {
    sed_script(operands[0], fx);
    files_from = 1;
  }
  if (in_place)
    for (std::size_t k = files_from; k < operands.size(); ++k) fx.add(Kind::WritesFile, "-i", operands[k]);
}

// An awk program that can run a command or write a file: "system(", a pipe, an output
// redirection, or a loaded extension. A comparison with ">" is read as a redirection too, and
// a program read from a file counts as running.
void awk(const Words& words, Effects& fx) {
  Words programs, operands;
  // Set when an option not handled by name appears. The first operand may then be a data file or
  // that option's value, so it must not be taken for program text.
  bool from_file = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      operands.insert(operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // These take the next word when written alone. The attached form, as in "-F:", is handled just
    // below and consumes nothing more.
    if (w == "-F" || w == "-v") {
      ++i;
      continue;
    }
    if (w.starts_with("-F") || w.starts_with("-v")) continue;
    if (w == "-e" || w == "--source") {
      if (i + 1 < words.size()) programs.push_back(words[++i]);
      continue;
    }
    if (w.starts_with("--source=")) {
      programs.push_back(w.substr(9));
      continue;
    }
    if (w.starts_with("-") && w.size() > 1) {
      from_file = true;  // -f, -i, -l, -E and the like
      fx.add(Kind::RunsProgram, w);
      continue;
    }
    operands.push_back(w);
  }
  if (programs.empty() && !from_file && !operands.empty()) programs.push_back(operands[0]);
  for (const auto& program : programs) {
    // A plain text search that does not parse the program: "@" covers gawk's "@load" and
    // "@include", and a "|" inside a pattern counts too. One report is enough, whichever mark or
    // program caused it.
    if (program.find("system") != std::string::npos || program.find('|') != std::string::npos ||
        program.find('>') != std::string::npos || program.find('@') != std::string::npos) {
      fx.add(Kind::RunsProgram, "awk program");
      return;
    }
  }
}

// ---- tar -------------------------------------------------------------------------------

void tar(const Words& words, Effects& fx) {
  // The last mode letter seen wins; with no mode at all, no mode effect is reported.
  std::optional<char> mode;
  // Extraction goes to the current folder unless "-C" or "--directory" names another.
  std::string archive, folder = ".";
  bool delete_mode = false;
  auto mode_letter = [&](char c) {
    if (c == 't' || c == 'd' || c == 'x' || c == 'c' || c == 'r' || c == 'u' || c == 'A') mode = c;
  };
  static constexpr std::string_view kShortValues = "fCIFgKLNTVXbH";
  // Old style ("tar xzf a.tar"): every value letter takes the next word; with a dash the rest
  // of the word is the value when there is one.
  auto cluster = [&](std::string_view letters, bool old_style, std::size_t& i) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      char c = letters[k];
      mode_letter(c);
      if (kShortValues.find(c) == std::string_view::npos) continue;
      std::string value;
      if (old_style) {
        if (i + 1 < words.size()) value = words[++i];
      } else if (k + 1 < letters.size()) {
        value = std::string(letters.substr(k + 1));
        // The rest of the word was the value, so this ends the loop; otherwise its letters would
        // be read as modes and options.
        k = letters.size();
      } else if (i + 1 < words.size()) {
        value = words[++i];
      }
      if (c == 'f') archive = value;
      if (c == 'C') folder = value;
      if (c == 'I' || c == 'F') fx.add(Kind::RunsProgram, std::string("-") + c, value);
      if (c == 'g') fx.add(Kind::WritesFile, "-g", value);
    }
  };
  std::size_t i = 1;
  // Only the first word may be an old-style group; a later word without a dash is a member name
  // and is ignored.
  if (i < words.size() && !words[i].starts_with("-")) {
    cluster(words[i], true, i);
    ++i;
  }
  static constexpr std::array<std::pair<std::string_view, char>, 10> kLongModes{
      {{"--list", 't'}, {"--diff", 'd'}, {"--compare", 'd'}, {"--extract", 'x'}, {"--get", 'x'}, {"--create", 'c'},
       {"--append", 'r'}, {"--update", 'u'}, {"--catenate", 'A'}, {"--concatenate", 'A'}}};
  static constexpr std::array<std::string_view, 7> kRunning{"--to-command",      "--use-compress-program",
                                                            "--checkpoint-action", "--info-script",
                                                            "--new-volume-script", "--rsh-command",
                                                            "--rmt-command"};
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with("--")) {
      std::string_view name = std::string_view(w).substr(0, w.find('='));
      std::string_view value = w.find('=') == std::string::npos ? std::string_view() : std::string_view(w).substr(w.find('=') + 1);
      // Long modes map to the same letters as the short ones, so the decision at the end handles
      // both spellings.
      for (auto [long_name, letter] : kLongModes)
        if (name == long_name) mode = letter;
      if (name == "--delete") delete_mode = true;
      if (one_of(name, kRunning)) fx.add(Kind::RunsProgram, name, value);
      if (name == "--index-file" || name == "--listed-incremental" || name == "--volno-file")
        fx.add(Kind::WritesFile, name, value);
      if (name == "--file") archive = value.empty() && i + 1 < words.size() ? words[++i] : std::string(value);
      if (name == "--directory") folder = value.empty() && i + 1 < words.size() ? words[++i] : std::string(value);
      continue;
    }
    if (w.starts_with("-") && w.size() > 1) cluster(std::string_view(w).substr(1), false, i);
  }
  // "-" means a standard stream, so there is no archive file to change.
  if (delete_mode && !archive.empty() && archive != "-") fx.add(Kind::WritesFile, "--delete", archive);
  // Listing and comparing leave both the archive and the extracted files alone.
  if (!mode || *mode == 't' || *mode == 'd') return;
  // Extraction writes into the folder, the other modes into the archive. When the archive is a
  // standard stream or not named, the effect is reported without a target.
  if (*mode == 'x') fx.add(Kind::WritesFile, "-x", folder);
  else if (!archive.empty() && archive != "-") fx.add(Kind::WritesFile, std::string("-") + *mode, archive);
  else fx.add(Kind::ChangesSettings, std::string("-") + *mode);
}

// ---- containers, kubectl, npm, pip -------------------------------------------------------

// "docker cp a b", "kubectl cp a b": the last operand is written unless it names a container.
void copy_out(const Words& operands, std::string_view option, Effects& fx) {
  if (operands.size() < 2) return;
  const std::string& to = operands.back();
  // A colon marks the container side: "docker cp box:/etc/x ./x" writes "./x", while a last
  // operand "box:/tmp" is no local file. Fewer than two operands give nothing.
  if (to.find(':') == std::string::npos) fx.add(Kind::WritesFile, option, to);
}

Words operands_of(const Words& words, std::size_t from) {
  Words out;
  for (std::size_t i = from; i < words.size(); ++i)
    if (!words[i].starts_with("-")) out.push_back(words[i]);
  return out;
}

void container(const Words& words, Effects& fx) {
  Words ops = operands_of(words, 1);
  // The verb may stand behind a group word, as in "docker container cp" or "docker image save", so
  // it is searched for among all operands. "-o" is read as an output file only when "save" or
  // "export" occurs.
  bool saving = std::find_if(ops.begin(), ops.end(), [](const std::string& w) { return w == "save" || w == "export"; }) !=
                ops.end();
  if (saving) scan_options(words, 1, OptionSpec{{{"output", 'o', true, Kind::WritesFile}}, "", {}}, fx);
  auto cp = std::find(ops.begin(), ops.end(), "cp");
  if (cp != ops.end()) copy_out(Words(cp + 1, ops.end()), "cp", fx);
}

void kubectl(const Words& words, Effects& fx) {
  Words ops = operands_of(words, 1);
  if (ops.empty()) return;
  if (ops[0] == "cp") copy_out(Words(ops.begin() + 1, ops.end()), "cp", fx);
  if (ops[0] == "config" && ops.size() > 1) {
    const std::string& verb = ops[1];
    // The prefixes cover whole groups of verbs, such as "set-context" and "delete-cluster",
    // besides the plain "set".
    if (verb.starts_with("set") || verb.starts_with("delete") || verb == "unset" || verb == "use-context" ||
        verb == "use" || verb == "rename-context") {
      // The default file, replaced by "--kubeconfig" in either spelling; the last one given wins.
      // The search runs over all words because operands_of dropped the options.
      std::string file = "~/.kube/config";
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--kubeconfig" && i + 1 < words.size()) file = words[i + 1];
        if (words[i].starts_with("--kubeconfig=")) file = words[i].substr(13);
      }
      fx.add(Kind::WritesFile, "config " + verb, file);
    }
  }
}

void npm(const Words& words, Effects& fx) {
  Words ops = operands_of(words, 1);
  if (ops.empty()) return;
  // Anything but the three reading verbs counts as a write to the user's settings file, or to the
  // one "--userconfig" names.
  if (ops[0] == "config" && ops.size() > 1 && ops[1] != "get" && ops[1] != "list" && ops[1] != "ls") {
    std::string file = "~/.npmrc";
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "--userconfig" && i + 1 < words.size()) file = words[i + 1];
      if (words[i].starts_with("--userconfig=")) file = words[i].substr(13);
    }
    fx.add(Kind::WritesFile, "config " + ops[1], file);
  }
  if (ops[0] == "audit" && ops.size() > 1 && ops[1] == "fix") fx.add(Kind::ChangesSettings, "audit fix");
  if (ops[0] == "cache" && ops.size() > 1 && ops[1] != "ls" && ops[1] != "verify")
    fx.add(Kind::ChangesSettings, "cache " + ops[1]);
  // Runs for every subcommand, and its one rule reports the folder that receives a packed archive.
  scan_options(words, 1, OptionSpec{{{"pack-destination", 0, true, Kind::WritesFile}}, "", {}}, fx);
}

void pip(const Words& words, Effects& fx) {
  // Takes the operands from scan_options so that option values are left out: in "pip --proxy p
  // config set", "p" is skipped and "config" comes first.
  Words ops = scan_options(words, 1,
                           OptionSpec{{{"log", 0, true, Kind::WritesFile}},
                                      "",
                                      {"python", "proxy", "cache-dir", "cert", "retries", "timeout", "exists-action"}},
                           fx);
  if (ops.size() >= 2 && ops[0] == "config" && ops[1] != "get" && ops[1] != "list" && ops[1] != "debug")
    fx.add(Kind::ChangesSettings, "config " + ops[1]);
  if (ops.size() >= 2 && ops[0] == "cache" && (ops[1] == "purge" || ops[1] == "remove"))
    fx.add(Kind::ChangesSettings, "cache " + ops[1]);
}

// ---- the table -------------------------------------------------------------------------

using Analyser = void (*)(const Words&, Effects&);

// One table row. When analyse is set, spec is ignored; a row without an analyser is read through
// spec alone. To cover a further program, add a row: the lookup and the public list of names both
// follow this table.
struct Family {
  std::string_view name;
  Analyser analyse = nullptr;  // a program with its own reading of the words
  OptionSpec spec = {};        // else: getopt-style options
};

const std::vector<Family>& families() {
  // Built once on the first call and not changed afterwards, so references to its rows stay valid
  // for the rest of the run.
  static const std::vector<Family> rows = [] {
    std::vector<Family> r;
    r.push_back({"git", git});
    r.push_back({"find", find});
    r.push_back({"sed", sed});
    for (auto name : {"awk", "gawk", "mawk", "nawk"}) r.push_back({name, awk});
    r.push_back({"tar", tar});
    r.push_back({"docker", container});
    r.push_back({"podman", container});
    r.push_back({"kubectl", kubectl});
    r.push_back({"npm", npm});
    r.push_back({"pip", pip});
    r.push_back({"pip3", pip});
    r.push_back({"sort",
                 nullptr,
                 {{{"output", 'o', true, Kind::WritesFile}, {"compress-program", 0, true, Kind::RunsProgram}},
                  "kStT",
                  {"key", "field-separator", "buffer-size", "temporary-directory", "parallel", "batch-size",
                   "files0-from", "random-source", "sort"}}});
    // "-O" takes its file name from the URL, so its effect has no target. A config file may hold
    // any of these options and is not read here, so "-K" counts as running a program.
    r.push_back({"curl",
                 nullptr,
                 {{{"output", 'o', true, Kind::WritesFile},
                   {"remote-name", 'O', false, Kind::WritesFile},
                   {"remote-name-all", 0, false, Kind::WritesFile},
                   {"output-dir", 0, true, Kind::WritesFile},
                   {"dump-header", 'D', true, Kind::WritesFile},
                   {"cookie-jar", 'c', true, Kind::WritesFile},
                   {"trace", 0, true, Kind::WritesFile},
                   {"trace-ascii", 0, true, Kind::WritesFile},
                   {"stderr", 0, true, Kind::WritesFile},
                   {"libcurl", 0, true, Kind::WritesFile},
                   {"etag-save", 0, true, Kind::WritesFile},
                   {"hsts", 0, true, Kind::WritesFile},
                   {"alt-svc", 0, true, Kind::WritesFile},
                   {"config", 'K', true, Kind::RunsProgram}},
                  "AbCdeEFHmQrtTuUwxXyYz",
                  {"user-agent", "cookie", "data", "header", "request", "user", "proxy", "referer", "write-out",
                   "max-time", "connect-timeout", "form", "data-raw", "data-binary", "data-urlencode", "range",
                   "upload-file", "cert", "key", "cacert", "resolve", "connect-to", "retry", "url"}}});
    r.push_back({"wget",
                 nullptr,
                 {{{"output-document", 'O', true, Kind::WritesFile},
                   {"output-file", 'o', true, Kind::WritesFile},
                   {"append-output", 'a', true, Kind::WritesFile},
                   {"directory-prefix", 'P', true, Kind::WritesFile},
                   {"execute", 'e', true, Kind::RunsProgram}},
                  "tTwQiBUDAR",
                  {"tries", "timeout", "wait", "quota", "input-file", "base", "user-agent", "header", "user",
                   "password"}}});
    // "--pre" names a command that rg runs on the files it searches, so even a search tool can
    // start other code.
    r.push_back({"rg", nullptr, {{{"pre", 0, true, Kind::RunsProgram}, {"hostname-bin", 0, true, Kind::RunsProgram}},
                                 "ABCefgjmMrtT", {"regexp", "file", "glob", "type", "max-count", "threads",
                                                  "replace", "context", "after-context", "before-context"}}});
    r.push_back({"date", nullptr, {{{"set", 's', true, Kind::ChangesSettings}}, "dfr", {"date", "file", "reference"}}});
    r.push_back({"cargo", nullptr, {{{"config", 0, true, Kind::RunsProgram}}, "CZ", {"color", "manifest-path"}}});
    for (auto name : {"apt", "apt-get", "apt-cache"})
      r.push_back({name, nullptr, {{{"option", 'o', true, Kind::RunsProgram}, {"config-file", 'c', true, Kind::RunsProgram}},
                                   "t", {"target-release"}}});
    r.push_back({"dnf", nullptr, {{{"config", 'c', true, Kind::RunsProgram}, {"setopt", 0, true, Kind::RunsProgram},
                                   {"installroot", 0, true, Kind::ChangesSettings}},
                                  "x", {"releasever", "repo", "enablerepo", "disablerepo", "exclude"}}});
    // Has no writing options. The row exists so that scan_options skips option values and returns
    // clean operands: "uniq -f 1 in out" leaves "in" and "out", and simple_command_effects reports
    // the second.
    r.push_back({"uniq", nullptr, {{}, "fsw", {"skip-fields", "skip-chars", "check-chars"}}});
    return r;
  }();
  return rows;
}

}  // namespace writing_detail

const std::vector<std::string_view>& writing_option_families() {
  // Derived from the table, so the two cannot drift apart. The views point to string literals and
  // stay valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& f : writing_detail::families()) out.push_back(f.name);
    return out;
  }();
  return names;
}

// Splits at white space and removes quotes and escapes as a shell does, but expands nothing: "$X"
// stays as written. Quoted and plain parts join, so a"b c"d is the single word "ab cd". An
// unclosed quote runs to the end of the text and its content still counts.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false, sq = false, dq = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (sq) {
      if (c == '\'') sq = false;
      else current += c;
      continue;
    }
    if (dq) {
      // Inside double quotes a backslash disappears only before a double quote, a backslash, "$"
      // or a backtick; before anything else both characters stay.
      if (c == '"') dq = false;
      else if (c == '\\' && i + 1 < text.size() && std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos)
        current += text[++i];
      else current += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next word.
      current.clear();
      in_word = false;
      continue;
    }
    // Set before quotes are examined, so that '' yields an empty word and later arguments keep
    // their positions.
    in_word = true;
    if (c == '\'') sq = true;
    else if (c == '"') dq = true;
    else if (c == '\\' && i + 1 < text.size()) current += text[++i];
    else current += c;
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

bool git_config_key_runs_code(std::string_view key) {
  using writing_detail::one_of;
  // Git ignores case in section and variable names, so "core.hooksPath" must match "hookspath".
  // The views below point into this string.
  std::string k = writing_detail::lower(providers::trim_unicode(key));
  // The section ends at the first dot and the name starts after the last, since a subsection
  // between them may contain dots: "filter.a.b.clean" gives "filter" and "clean". A key without a
  // dot names no variable and returns false.
  std::size_t first = k.find('.');
  std::size_t last = k.rfind('.');
  if (first == std::string::npos) return false;
  std::string_view section = std::string_view(k).substr(0, first);
  std::string_view name = std::string_view(k).substr(last + 1);
  // Sections whose keys name programs, hooks or further configuration files.
  static constexpr std::array<std::string_view, 17> kSections{
      "alias",     "pager",      "filter",   "include",  "includeif", "credential", "gpg",   "browser",  "man",
      "difftool",  "mergetool",  "sendemail", "instaweb", "uploadpack", "sequence", "trailer", "guitool"};
  // Names that hold a program, a hook folder, a template folder or a file to include.
  static constexpr std::array<std::string_view, 21> kNames{
      "hookspath", "fsmonitor",  "sshcommand", "pager",        "editor",    "askpass",     "gitproxy",
      "alternaterefscommand", "external", "command", "cmd", "textconv",  "driver",  "program",
      "path",      "uploadpack", "receivepack", "templatedir", "helper",    "update",      "proxycommand"};
  // Either match is enough: "alias.x" matches by its section, "core.sshCommand" by its name, and
  // "user.name" by neither.
  return one_of(section, kSections) || one_of(name, kNames);
}

// Expects a single command with its wrappers already removed, since the first word is taken as the
// program. Empty text gives no effects.
std::vector<OptionEffect> simple_command_effects(std::string_view simple_command) {
  namespace d = writing_detail;
  std::vector<OptionEffect> out;
  d::Words words = shell_words(simple_command);
  if (words.empty()) return out;
  // A view into words[0], so the words must stay unchanged while it is in use.
  std::string_view name = d::base_name(words[0]);
  for (const auto& f : d::families()) {
    if (f.name != name) continue;
    d::Effects fx{out, std::string(name)};
    if (f.analyse) {
      f.analyse(words, fx);
    } else {
      d::Words operands = d::scan_options(words, 1, f.spec, fx);
      // "uniq INPUT OUTPUT" writes its second operand.
      if (name == "uniq" && operands.size() >= 2) fx.add(OptionEffectKind::WritesFile, "OUTPUT operand", operands[1]);
    }
    // Names in the table are unique, so the search ends at the first match.
    break;
  }
  return out;
}

std::vector<OptionEffect> command_option_effects(std::string_view command) {
  std::vector<OptionEffect> out;
  for (const std::string& piece : split_simple_commands(command)) {
    // Wrappers must go first, or the wrapper's name would be looked up instead of the program's.
    // The effects own their strings, so they remain valid after this piece is gone, and they are
    // appended in the order of the command.
    auto effects = simple_command_effects(strip_command_wrappers(providers::trim_unicode(piece)));
    out.insert(out.end(), std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
  }
  return out;
}

}  // namespace qm::bash
