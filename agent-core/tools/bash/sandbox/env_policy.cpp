/*
 * Loads and saves the user's pass-through list as JSON, and filters the application's environment
 * down to what a shell session receives. Loading returns names as they are stored, so
 * session_environment checks each one again, while saving normalises the list first and refuses it
 * whole on one bad name. The suggestions and the hint share the same exclusions: base names,
 * secret-like names, names already chosen and variables that are not set. Those functions read
 * values through their `lookup` argument and keep no state between calls.
 */
#include "agent-core/tools/bash/sandbox/env_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/json/strict.h"
#include "platform/text/ascii.h"

namespace qm::sandbox {

namespace {

struct BashEnvConfig {
  static constexpr std::string_view json_name = "BashEnvConfig";
  std::vector<std::string> passthrough;
  static BashEnvConfig read_json(json::Record& r) {
    BashEnvConfig c;
    c.passthrough = r.or_default<std::vector<std::string>>("passthrough");
    return c;
  }
};

// Works on ASCII alone and ignores the locale, unlike std::toupper; bytes above 0x7F come back
// unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The length test comes first because the loop indexes both views with the same `i`.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// Bytes of non-ASCII characters fail every range, so in the hint's scan they end a token just as
// punctuation does.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Compares case exactly, since the table lists both HTTP_PROXY and http_proxy as separate
// variables.
bool is_well_known(std::string_view name) {
  return std::find(std::begin(kWellKnownEnvVarNames), std::end(kWellKnownEnvVarNames), name) !=
         std::end(kWellKnownEnvVarNames);
}

EnvConfigError os_error(int err) { return {"", std::strerror(err)}; }

}  // namespace

std::vector<std::string> base_env_var_names(EnvPlatform platform) {
  std::vector<std::string> names(std::begin(kBaseEnvVarNames), std::end(kBaseEnvVarNames));
  if (platform == EnvPlatform::Windows)
    names.insert(names.end(), std::begin(kWindowsBaseEnvVarNames), std::end(kWindowsBaseEnvVarNames));
  return names;
}

// Because case is ignored on Unix too, a variable named "path" counts as a base name here and is
// left out of suggestions and hints.
bool is_base_env_var(std::string_view name, EnvPlatform platform) {
  auto match = [&](std::string_view b) { return iequals(b, name); };
  if (std::any_of(std::begin(kBaseEnvVarNames), std::end(kBaseEnvVarNames), match)) return true;
  return platform == EnvPlatform::Windows &&
         std::any_of(std::begin(kWindowsBaseEnvVarNames), std::end(kWindowsBaseEnvVarNames), match);
}

// Applied to user-supplied names, not to the base tables: "PROGRAMFILES(X86)" would fail on its
// parentheses, yet is passed on Windows.
bool is_valid_env_var_name(std::string_view name) {
  if (name.empty()) return false;
  char first = name.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  return std::all_of(name.begin(), name.end(), is_ident_char);
}

// Matches a word anywhere in the name, so "MONKEY_HOME" counts as secret-like through "KEY". The
// result only keeps names out of suggestions and hints; session_environment does not ask, so a
// secret-like name the user chose is still passed.
bool is_secret_like_env_var_name(std::string_view name) {
  std::string up;
  for (char c : name) up += ascii_upper(c);
  for (std::string_view w : {"KEY", "SECRET", "TOKEN", "PASSWORD", "PASSWD", "CREDENTIAL"})
    if (up.find(w) != std::string::npos) return true;
  return false;
}

std::expected<std::vector<std::string>, EnvConfigError> load_bash_env_config(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file means "nothing chosen"; another open error, such as a permission problem,
  // is reported so that it is not mistaken for an empty list.
  if (fd < 0 && errno == ENOENT) return std::vector<std::string>{};
  auto read_error = [&](int err) { return std::unexpected(EnvConfigError{"read " + path.string(), std::strerror(err)}); };
  if (fd < 0) return read_error(errno);
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's own error is saved first.
      int err = errno;
      ::close(fd);
      return read_error(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The JSON reader reports bad content by throwing; the exception is turned into an error value
  // here so callers have one failure path.
  try {
    return json::read_text<BashEnvConfig>(text).passthrough;
  } catch (const std::exception& e) {
    return std::unexpected(EnvConfigError{"parse " + path.string(), e.what()});
  }
}

// Two names A and B give an array with one name per line, indented by four spaces, with a comma
// after A only. The text ends at the closing brace, without a newline.
std::string format_bash_env_config(const std::vector<std::string>& names) {
  std::string out = "{\n  \"passthrough\": ";
  if (names.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
      out += "    " + json::dump(json::Json(names[i]));
      if (i + 1 < names.size()) out += ',';
      out += '\n';
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

std::expected<std::vector<std::string>, EnvConfigError> save_bash_env_config(const std::filesystem::path& path,
                                                                             const std::vector<std::string>& names) {
  // All names are checked before the disk is touched, so one invalid name leaves the stored list
  // as it was.
  std::vector<std::string> clean;
  for (const auto& n : names) {
    std::string t(text::trim_ascii(n));
    if (!is_valid_env_var_name(t)) return std::unexpected(EnvConfigError{"", "invalid environment variable name: " + t});
    clean.push_back(std::move(t));
  }
  // std::unique drops only neighbouring duplicates, hence the sort before it: " GOPATH", "EDITOR",
  // "GOPATH" become "EDITOR", "GOPATH".
  std::sort(clean.begin(), clean.end());
  clean.erase(std::unique(clean.begin(), clean.end()), clean.end());

  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(EnvConfigError{"", ec.message()});
  }
  std::filesystem::path tmp = path;
  // "bash_environment.json" gives "bash_environment.json.tmp" in the same folder, which keeps the
  // later rename within one file system. Opening with O_TRUNC discards what an interrupted save
  // may have left there.
  tmp.replace_extension("json.tmp");
  const std::string text = format_bash_env_config(clean);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may accept less than it was given: if 60 of 100 bytes go through, the next round
    // offers the remaining 40 from offset 60.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The content must be on disk before the rename makes it the file, or a crash could leave
  // an empty settings file in place of the old one.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(os_error(errno));
  return clean;
}

// A variable set to the empty string counts as set. The value is copied because a later change to
// the environment may invalidate getenv's pointer.
std::optional<std::string> process_env(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> session_environment(const std::vector<std::string>& passthrough,
                                                                     EnvLookup lookup) {
  std::vector<std::string> names = base_env_var_names();
  // The loaded list is unvalidated, so bad names are skipped silently here; a chosen name that
  // repeats a base name disappears in the deduplication below.
  for (const auto& n : passthrough)
    if (is_valid_env_var_name(n)) names.push_back(n);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::pair<std::string, std::string>> env;
  for (auto& n : names)
    if (auto v = lookup(n)) env.emplace_back(std::move(n), std::move(*v));
  return env;
}

std::vector<std::string> env_suggestions(const std::vector<std::string>& passthrough, EnvLookup lookup) {
  std::vector<std::string> out;
  // Results keep the order of the table rather than being sorted.
  for (std::string_view n : kWellKnownEnvVarNames) {
    std::string name(n);
    if (is_base_env_var(name) || is_secret_like_env_var_name(name) || !lookup(name)) continue;
    if (std::find(passthrough.begin(), passthrough.end(), name) != passthrough.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> build_env_passthrough_hint(std::string_view output,
                                                      const std::vector<std::string>& passthrough,
                                                      EnvLookup lookup) {
  std::set<std::string> found;
  std::size_t i = 0;
  while (i < output.size()) {
    if (!is_ident_char(output[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < output.size() && is_ident_char(output[j])) ++j;
    std::string token(output.substr(i, j - i));
    i = j;
    // A token looks like a variable when it has at least three characters, an underscore and no
    // lower-case letter, as MY_VAR does. GOPATH or http_proxy fail this shape and get in through
    // the well-known table instead.
    bool shaped = token.size() > 2 && token.find('_') != std::string::npos && is_valid_env_var_name(token) &&
                  std::none_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!shaped && !is_well_known(token)) continue;
    if (is_base_env_var(token) || is_secret_like_env_var_name(token)) continue;
    if (std::find(passthrough.begin(), passthrough.end(), token) != passthrough.end()) continue;
    // This test removes chance matches: an upper-case word such as EXIT_CODE in the output is
    // dropped unless the application has a variable of that name.
    if (!lookup(token)) continue;
    found.insert(std::move(token));
  }
  if (found.empty()) return std::nullopt;
  std::string names;
  for (const auto& n : found) names += (names.empty() ? "" : ", ") + n;
  const bool one = found.size() == 1;
  return "[hint: " + names + " " + (one ? "is" : "are") +
         " set in the app environment but not passed to bash. The user can add " + (one ? "it" : "them") +
         " under Settings > Built-in Tools > Bash environment.]";
}

}  // namespace qm::sandbox
