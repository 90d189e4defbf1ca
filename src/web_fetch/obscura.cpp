/*
 * Looks for an external program in three steps and logs the result. A path named in the
 * environment is taken if it is a regular file; otherwise the running executable's folder and then
 * the folders on PATH are searched for any of the known file names. A bad setting or an empty
 * search ends in a warning or a trace line and an empty result, not an error.
 */
#include "src/web_fetch/obscura.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process/search_path.h"
#include "platform/text/ascii.h"
#include "src/services/logger.h"

namespace qm::web_fetch {
namespace {

constexpr std::string_view kObscuraTarget = "quillmere_desktop_lib::web_fetch::obscura";

constexpr std::array<std::string_view, 4> kNames = {"obscura.exe", "obscura.cmd", "obscura.bat",
                                                     "obscura"};

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::optional<std::filesystem::path> search() {
  if (const char* env = std::getenv("QUILLMERE_OBSCURA_PATH")) {
    std::string value(text::trim_ascii(env));
    // A value of blanks alone is empty after the trim and falls through to the folder search.
    if (value.empty()) {
      qm::log::warn(kObscuraTarget, "[obscura] QUILLMERE_OBSCURA_PATH is set but empty, ignoring");
    } else if (regular_file(value)) {
      return std::filesystem::path(value);
    } else {
      qm::log::warn(kObscuraTarget, "[obscura] QUILLMERE_OBSCURA_PATH points to a missing file: {}, falling back to bundled/PATH lookup", value);
    }
  }
  // The program's own folder comes before PATH, so a bundled copy wins over an installed one.
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  // When the link cannot be read, its folder is left out and PATH still gets searched.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back(exe.parent_path());
  if (const char* path = std::getenv("PATH")) {
    // An empty PATH entry by convention means the current folder, so such entries are not
    // searched.
    auto on_path = proc::split_search_path(path, proc::PathEntries::SkipEmpty);
    dirs.insert(dirs.end(), on_path.begin(), on_path.end());
  }
  return proc::find_in_folders(dirs, kNames, proc::FileNeed::RegularFile);
}

}  // namespace

std::optional<std::filesystem::path> find_obscura_binary() {
  auto found = search();
  if (found) {
    qm::log::debug(kObscuraTarget, "[obscura] Using binary at {}", found->string());
  } else {
    qm::log::trace(kObscuraTarget, "[obscura] Binary not found, tier skipped");
  }
  return found;
}

}  // namespace qm::web_fetch
