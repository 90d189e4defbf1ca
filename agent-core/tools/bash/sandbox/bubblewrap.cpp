#include "agent-core/tools/bash/sandbox/bubblewrap.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qm::sandbox {

namespace {

constexpr std::array<std::string_view, 6> kSkippedDirs = {".git", "venv", "dist", ".venv", "target", "node_modules"};

bool denied_name(const ReadDenials& d, const std::string& name) {
  if (std::find(d.deny_names.begin(), d.deny_names.end(), name) != d.deny_names.end()) return true;
  for (const auto& [prefix, allowed] : d.deny_prefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return true;
    }
  }
  return false;
}

}  // namespace

void push_mount(std::vector<std::string>& args, std::string_view option, const fs::path& source,
                const fs::path& destination) {
  args.emplace_back(option);
  args.push_back(display_path(source));
  args.push_back(display_path(destination));
}

bool is_under_tmp(const fs::path& path) {
  auto under = [](const fs::path& p) { return path_starts_with(p, "/tmp") || path_starts_with(p, "/private/tmp"); };
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  return under(path) || under(ec ? path : canon);
}

void mask_except(const fs::path& dir, const std::vector<fs::path>& exceptions, std::vector<fs::path>& masks) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (std::find(exceptions.begin(), exceptions.end(), entry) != exceptions.end()) continue;
    std::error_code sec;
    auto st = fs::symlink_status(entry, sec);
    bool leads_to_exception = !sec && fs::is_directory(st) &&
                              std::any_of(exceptions.begin(), exceptions.end(),
                                          [&](const fs::path& e) { return is_strict_descendant(e, entry); });
    if (leads_to_exception)
      mask_except(entry, exceptions, masks);
    else
      masks.push_back(entry);
  }
}

void find_secret_files(const ReadDenials& denials, const fs::path& dir, int depth, std::size_t& budget,
                       std::vector<fs::path>& masks) {
  if (depth > kSecretSearchMaxDepth || budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (budget == 0) return;
    --budget;
    const fs::path& entry = it->path();
    std::string name = display_path(entry.filename());
    std::error_code sec;
    auto st = fs::symlink_status(entry, sec);
    if (sec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end()) continue;
      find_secret_files(denials, entry, depth + 1, budget, masks);
    } else if (denied_name(denials, name)) {
      masks.push_back(entry);
    }
  }
}

std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const std::vector<fs::path>& roots,
                                         const fs::path& cwd) {
  std::vector<std::string> args = {"--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev",
                                   "--unshare-pid", "--proc", "/proc", "--new-session"};
  if (policy.temp_root) {
    std::error_code ec;
    fs::path canon = fs::canonical(*policy.temp_root, ec);
    bool root_in_tmp = std::any_of(roots.begin(), roots.end(), [](const fs::path& r) { return is_under_tmp(r); });
    if (!ec && !root_in_tmp) push_mount(args, "--bind", canon, "/tmp");
  }
  for (const auto& root : roots) push_mount(args, "--bind", root, root);

  if (policy.home_dir) {
    for (const auto& p : protected_startup_paths(*policy.home_dir)) {
      std::error_code ec;
      if (fs::exists(p, ec)) push_mount(args, "--ro-bind", p, p);
    }
  }

  for (const auto& root : roots) {
    fs::path g = root / ".git";
    std::error_code ec;
    auto st = fs::symlink_status(g, ec);
    if (ec || !fs::exists(st) || fs::is_symlink(st)) continue;
    if (!fs::is_directory(st)) {
      push_mount(args, "--ro-bind", g, g);
      continue;
    }
    push_mount(args, "--bind", g, g);
    for (std::string_view name : {"hooks", "config"}) {
      fs::path p = g / name;
      std::error_code pec;
      auto pst = fs::symlink_status(p, pec);
      if (pec || !fs::exists(pst)) {
        if (name == "hooks") {
          args.insert(args.end(), {"--tmpfs", display_path(p), "--remount-ro", display_path(p)});
        }
      } else if (!fs::is_symlink(pst)) {
        push_mount(args, "--ro-bind", p, p);
      }
    }
  }

  ReadDenials denials = collect_read_denials(policy, roots);
  std::vector<fs::path> masks = denials.deny_paths;
  for (const auto& [dir, exceptions] : denials.deny_with_exceptions) mask_except(dir, exceptions, masks);
  std::size_t budget = kSecretSearchBudget;
  for (const auto& root : roots) find_secret_files(denials, root, 0, budget, masks);
  std::sort(masks.begin(), masks.end());
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  std::vector<fs::path> kept;
  for (auto& m : masks) {
    if (!kept.empty() && is_strict_descendant(m, kept.back())) continue;
    kept.push_back(std::move(m));
  }
  for (const auto& m : kept) {
    std::error_code ec;
    auto st = fs::symlink_status(m, ec);
    if (ec || !fs::exists(st) || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      args.insert(args.end(), {"--perms", "0000", "--tmpfs", display_path(m)});
    } else {
      push_mount(args, "--ro-bind", "/dev/null", m);
    }
  }

  if (!policy.network_enabled) args.emplace_back("--unshare-net");
  args.emplace_back("--chdir");
  args.push_back(display_path(cwd));
  args.emplace_back("--");
  return args;
}

}  // namespace qm::sandbox
