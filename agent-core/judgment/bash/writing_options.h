#pragma once
// The options and subcommands that turn a command which usually only reads (git log, find,
// sort, sed, ...) into one that writes a file, deletes, runs another program or changes
// settings. A grant for the reading command names the reading use only: an invocation with
// one of these effects has no command family (so no grant covers it), its files join the
// write and deletion targets (so the protected-path, credential and outside-the-workspace
// checks see them), and a change of git configuration always asks.
//
// The analysis is conservative: an option it cannot tell apart from a writing one, a script
// it cannot read, counts as writing. Words are split as the shell would split them (quotes
// and backslashes removed) but nothing is expanded.

#include <string>
#include <string_view>
#include <vector>

namespace qm::bash {

enum class OptionEffectKind {
  WritesFile,         // `target` is the file (or folder) written
  Deletes,            // `target` is a path whose contents or itself are deleted
  RunsProgram,        // runs a program the words name (find -exec, sort --compress-program, ...)
  ChangesSettings,    // changes system or tool settings that are not a visible file
  ChangesGitConfig,   // `target` is the git configuration key set or removed
};

struct OptionEffect {
  OptionEffectKind kind = OptionEffectKind::WritesFile;
  std::string program;  // the command word's last path component ("git", "find")
  std::string option;   // the option or subcommand as written ("--output", "-delete", "config")
  std::string target;   // file, deleted path or configuration key; may be empty
  bool runs_code = false;  // ChangesGitConfig: the key names a program or another configuration
  bool operator==(const OptionEffect&) const = default;
};

// The effects of one simple command (wrappers already stripped).
std::vector<OptionEffect> simple_command_effects(std::string_view simple_command);
// The effects of every simple command of a command line, in order.
std::vector<OptionEffect> command_option_effects(std::string_view command);

// The programs whose writing options and subcommands this analysis knows.
const std::vector<std::string_view>& writing_option_families();

// Whether a git configuration key (section[.subsection].name) names a program to run, a hook
// folder or another configuration file: such a key set for a repository runs code later,
// outside the sandbox.
bool git_config_key_runs_code(std::string_view key);

// Shell words of a simple command: split at unquoted blanks, quotes and backslashes removed,
// nothing expanded.
std::vector<std::string> shell_words(std::string_view text);

}  // namespace qm::bash
