/*
 * Builds the description of a child process from an MCP server's configuration: argument list,
 * working folder and environment. The launch function splits the command line first, appends the
 * configured arguments, settles the folder and finally asks for the environment, passing its own
 * lookup on so that HOME and the other variables come from one source. Nothing is started here; a
 * missing command or folder comes back as an error text.
 */
#include "src/mcp/stdio_launch.h"

#include <cstdlib>

#include "src/mcp/log_targets.h"
#include "src/services/logger.h"

namespace qm::mcp {

// A single pass over the bytes, with `cur` collecting the current word across quoted and unquoted
// pieces, so a"b c"d gives the one word ab cd. An empty or blank text gives an empty list, which
// differs from the nullopt of an unclosed quote.
std::optional<std::vector<std::string>> split_command_line(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  // Kept apart from `cur` being empty, since a pair of quotes with nothing between them is a word:
  // x '' y gives three words, the second one empty.
  bool in_word = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < n) {
    char c = s[i];
    if (is_sep(c)) {
      if (in_word) {
        words.push_back(std::move(cur));
        cur.clear();
        in_word = false;
      }
      ++i;
      continue;
    }
    // Inside a word "#" is an ordinary character: a#b stays whole, while in a #b the rest of the
    // line is dropped. The newline itself is left for the separator branch.
    if (c == '#' && !in_word) {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '\\') {
      // A lone backslash at the very end has nothing to escape and is kept as a literal character.
      if (i + 1 >= n) {
        cur += '\\';
        in_word = true;
        ++i;
        continue;
      }
      // A backslash before a newline vanishes with it and leaves `in_word` untouched, so a word
      // may continue on the next line.
      if (s[i + 1] == '\n') {
        i += 2;
        continue;
      }
      cur += s[i + 1];
      in_word = true;
      i += 2;
      continue;
    }
    if (c == '\'') {
      // No escapes exist within single quotes, so the next quote always closes, and a backslash
      // between them is copied as it stands.
      auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      cur.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      in_word = true;
      bool closed = false;
      while (i < n) {
        char d = s[i];
        // Closing the quote does not end the word; only a separator or the end of the text does,
        // so text that follows directly is joined on.
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          if (i + 1 >= n) return std::nullopt;
          char e = s[i + 1];
          // Only these four characters lose their backslash. Before a newline both characters are
          // dropped, and before anything else both are kept, so "\n" written in double quotes
          // stays a backslash and an n.
          if (e == '"' || e == '\\' || e == '$' || e == '`') {
            cur += e;
          } else if (e != '\n') {
            cur += '\\';
            cur += e;
          }
          i += 2;
          continue;
        }
        cur += d;
        ++i;
      }
      if (!closed) return std::nullopt;
      continue;
    }
    cur += c;
    in_word = true;
    ++i;
  }
  // The last word has no separator after it and is pushed here.
  if (in_word) words.push_back(std::move(cur));
  return words;
}

namespace {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Checks the form of each sequence: the lead byte gives the length, and the bytes after it must
// look like 10xxxxxx. For E2 82 AC, E2 >> 4 is 14, so the length is 3 and two continuation bytes
// are tested. A stray continuation byte gives length 0 and fails, as does a sequence cut off by
// the end; that test comes before the bytes are read.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> child_environment(const McpConfig& config, EnvLookup lookup) {
  if (!lookup) lookup = &process_env;
  std::map<std::string, std::string> env;
  auto path = lookup("PATH");
  // A PATH that is not valid UTF-8 counts as missing and gets the default; one that is set but
  // empty is passed on empty.
  env["PATH"] = path && valid_utf8(*path) ? *path : std::string(kDefaultSearchPath);
  log::debug(kManagerTarget, "  PATH for child process: {}", env["PATH"]);
  for (const char* name : {"HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM"}) {
    auto v = lookup(name);
    // An unset or non-UTF-8 variable is left out altogether rather than passed as an empty string.
    if (v && valid_utf8(*v)) env[name] = *v;
  }
  if (!config.env) {
    log::info(kManagerTarget, "  No custom env vars configured");
  } else if (config.env->empty()) {
    log::info(kManagerTarget, "  No custom env vars (empty map)");
  } else {
    // Applied last so that a configured value wins over an inherited one, PATH included.
    for (const auto& [k, v] : *config.env) env[k] = v;
    log::info(kManagerTarget, "  Applied {} custom env var(s): {}", config.env->size(), names_for_log(config.env));
  }
  return env;
}

std::expected<StdioLaunch, std::string> stdio_launch(const McpConfig& config, EnvLookup lookup) {
  if (!lookup) lookup = &process_env;
  if (!config.command) return std::unexpected("STDIO transport requires a command");
  const std::string& command = *config.command;
  log::info(kManagerTarget, "🖥️ Connecting via STDIO: {}", redact_command(command));
  StdioLaunch launch;
  auto words = split_command_line(command);
  // Splitting counts only when it yields at least two words. With npx -y server, argv becomes
  // those three words; with one word, none, or an unclosed quote, the whole command text becomes
  // argv[0] unchanged.
  if (words && words->size() > 1) {
    launch.argv = *words;
    std::vector<std::string> rest(words->begin() + 1, words->end());
    log::debug(kManagerTarget, "  Parsed executable: {}", redact_command(launch.argv[0]));
    log::debug(kManagerTarget, "  Parsed command args: {}", redact_command(quoted_list(rest)));
  } else {
    launch.argv = {command};
  }
  if (config.args) {
    // Configured arguments are added as they are, never split, so an entry "a b" reaches the child
    // as one argument.
    for (const auto& a : *config.args) launch.argv.push_back(a);
    log::debug(kManagerTarget, "  Additional config args: {}", redact_command(quoted_list(*config.args)));
  }
  if (config.cwd) {
    launch.cwd = *config.cwd;
  } else {
    auto home = lookup("HOME");
    // An empty HOME is treated like a missing one, since an empty path names no folder.
    if (!home || home->empty())
      return std::unexpected(
          "No working directory specified and home directory unavailable. Please specify a working directory in "
          "the MCP server configuration.");
    launch.cwd = *home;
  }
  log::debug(kManagerTarget, "  Working directory: {}", launch.cwd.string());
  launch.env = child_environment(config, lookup);
  return launch;
}

}  // namespace qm::mcp
