/*
 * Judges stored path text before it is joined to a folder. All of it is lexical: the disk is not
 * consulted, so links are not resolved here. resolve_inside passes whatever does not start with
 * "/" on to join_inside, which depends on check_relative; absolute text is compared with the base
 * instead.
 */
#include "src/services/safe_path.h"

#include <fmt/core.h>

namespace qm::services {
namespace {

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Refuses what could climb out of a folder, whatever the separator a writer used.
std::expected<void, std::string> check_relative(std::string_view stored) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("Refused path {:?}: {}", std::string(stored), why));
  };
  if (stored.empty()) return refuse("empty path");
  if (stored.find('\0') != std::string_view::npos) return refuse("contains a NUL byte");
  if (stored.front() == '/' || stored.front() == '\\') return refuse("absolute path");
  if (has_drive_prefix(stored)) return refuse("drive prefix");
  size_t start = 0;
  // "a/.." yields "a" (0 to 1), then ".." (2 to 4), and is refused. Whole components are compared,
  // so "..a" passes, as do "." and empty parts.
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    if (stored.substr(start, end - start) == "..") return refuse("parent-directory component");
    start = end + 1;
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> join_inside(const std::filesystem::path& base,
                                                              std::string_view stored) {
  if (auto ok = check_relative(stored); !ok) return std::unexpected(ok.error());
  // Joining an absolute path would discard `base`, so the check has to come first.
  return base / std::filesystem::path(std::string(stored));
}

std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& base, std::string_view stored) {
  if (stored.empty() || stored.front() != '/') return join_inside(base, stored);
  if (stored.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Refused path {:?}: contains a NUL byte", std::string(stored)));
  std::filesystem::path abs{std::string(stored)};
  // Done before normalising, which would fold ".." away unseen.
  for (const auto& part : abs) {
    if (part == "..")
      return std::unexpected(
          fmt::format("Refused path {:?}: parent-directory component", std::string(stored)));
  }
  std::filesystem::path root = base.lexically_normal();
  std::filesystem::path rel = abs.lexically_normal().lexically_relative(root);
  // With base /data/att, "/data/att/x" gives "x", while "/data/att2" gives "../att2" and is
  // refused, though it shares the text prefix. The base itself gives ".".
  if (rel.empty() || *rel.begin() == ".." || rel == ".")
    return std::unexpected(
        fmt::format("Refused path {:?}: outside {}", std::string(stored), base.string()));
  return abs.lexically_normal();
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return !has_drive_prefix(name);
}

bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qm::services
