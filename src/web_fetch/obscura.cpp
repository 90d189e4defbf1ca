#include "src/web_fetch/obscura.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::web_fetch {
namespace {

constexpr std::array<std::string_view, 4> kNames = {"obscura.exe", "obscura.cmd", "obscura.bat",
                                                     "obscura"};

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::optional<std::filesystem::path> find_in(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  for (auto name : kNames) {
    auto candidate = dir / name;
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::optional<std::filesystem::path> search() {
  if (const char* env = std::getenv("QUILLMERE_OBSCURA_PATH")) {
    std::string value = trim(env);
    if (value.empty()) {
      spdlog::warn("[obscura] QUILLMERE_OBSCURA_PATH is set but empty, ignoring");
    } else if (regular_file(value)) {
      return std::filesystem::path(value);
    } else {
      spdlog::warn("[obscura] QUILLMERE_OBSCURA_PATH points to a missing file: {}, falling back to bundled/PATH lookup", value);
    }
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto found = find_in(exe.parent_path())) return found;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) {
        if (auto found = find_in(std::filesystem::path(dir))) return found;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_obscura_binary() {
  auto found = search();
  if (found) {
    spdlog::debug("[obscura] Using binary at {}", found->string());
  } else {
    spdlog::trace("[obscura] Binary not found, tier skipped");
  }
  return found;
}

}  // namespace qm::web_fetch
