#include "src/mcp/tool_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/crypto/hash.h"
#include "platform/fs/private_temp.h"
#include "platform/ids/uuid.h"
#include "platform/text/utf8_lossy.h"
#include "src/mcp/log_targets.h"
#include "src/services/logger.h"

namespace qm::mcp {
namespace fs = std::filesystem;

std::string replace_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

namespace {

// A file system takes at most 255 bytes for one name. A longer one (a server may name a tool
// with thousands of characters) keeps its first bytes, whole characters only, and ends with
// part of its full name's SHA-256, so that distinct names stay distinct and the reader, which
// maps names the same way, finds the file.
constexpr std::size_t kMaxStemBytes = 200;

std::string fit_name(std::string safe) {
  if (safe.size() <= kMaxStemBytes) return safe;
  const std::string digest = crypto::sha256_hex(std::string_view(safe)).substr(0, 16);
  std::string out = safe.substr(0, text::utf8_floor_boundary(safe, kMaxStemBytes - digest.size() - 1));
  return out + "~" + digest;
}

std::string tool_file_name(std::string_view tool_name) { return fit_name(replace_name(tool_name)) + ".json"; }

}  // namespace

std::string server_folder_name(std::string_view server_name) {
  std::string r = fit_name(replace_name(server_name));
  if (r.empty()) return "(empty)";
  if (r == ".") return "(dot)";
  if (r == "..") return "(dotdot)";
  return r;
}

fs::path tool_definition_path(const fs::path& tools_dir, std::string_view server_name, std::string_view tool_name) {
  return tools_dir / server_folder_name(server_name) / tool_file_name(tool_name);
}

fs::path mcp_tools_dir(const std::optional<fs::path>& local_data_dir) {
  if (local_data_dir) return *local_data_dir / "mcp-tools";
  // A fixed name in the shared temporary folder could be planted by another user: one private
  // folder per process instead.
  static const fs::path fallback = fsys::make_private_temp_folder("quillmere-mcp-tools");
  // Without a private folder the path names nothing that exists, and writes below it fail.
  return (fallback.empty() ? fs::path("/nonexistent-quillmere") : fallback) / "mcp-tools";
}

nlohmann::json tool_definition(const nlohmann::json& tool) {
  nlohmann::json out = nlohmann::json::object();
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!tool.is_object()) return nullptr;
    auto it = tool.find(key);
    return it == tool.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto* a = member("annotations")) out["annotations"] = *a;
  auto* d = member("description");
  out["description"] = d && d->is_string() ? *d : nlohmann::json(nullptr);
  auto* in = member("inputSchema");
  out["inputSchema"] = in ? *in : nlohmann::json::object();
  auto* n = member("name");
  out["name"] = n ? *n : nlohmann::json("");
  if (auto* o = member("outputSchema")) out["outputSchema"] = *o;
  if (auto* t = member("title"); t && t->is_string()) out["title"] = *t;
  return out;
}

std::string render_tool_definition(const nlohmann::json& tool) {
  // nlohmann's object is an ordered map of std::string: keys come out in byte order.
  return nlohmann::json(tool_definition(tool)).dump(2);
}

namespace {

std::shared_ptr<std::mutex> folder_lock(const fs::path& folder) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lk(mu);
  auto& l = locks[folder.lexically_normal().string()];
  if (!l) l = std::make_shared<std::mutex>();
  return l;
}

std::string with_cause(std::string_view what, const std::error_code& ec) {
  return std::string(what) + ": " + ec.message();
}

bool write_file(const fs::path& p, std::string_view text, std::error_code& ec) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::generic_category());
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> write_tool_definitions(const fs::path& tools_dir, std::string_view server_name,
                                                            const std::vector<nlohmann::json>& tools) {
  const fs::path folder = tools_dir / server_folder_name(server_name);
  auto lock = folder_lock(folder);
  std::lock_guard serial(*lock);

  std::error_code ec;
  fs::create_directories(tools_dir, ec);
  if (ec) return std::unexpected(with_cause("Failed to create MCP tool definitions directory", ec));

  // The new folder is built beside the old one under a name no server maps to, then swapped in.
  const std::string tag = qm::uuid_v7();
  const fs::path staging = tools_dir / (".staging-" + tag);
  const fs::path stale = tools_dir / (".stale-" + tag);
  if (!fs::create_directory(staging, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(with_cause("Failed to create MCP tool definitions directory", ec));
  }
  auto drop_staging = [&] {
    std::error_code ignore;
    fs::remove_all(staging, ignore);
  };
  for (const auto& tool : tools) {
    std::string text;
    try {
      text = render_tool_definition(tool);
    } catch (const std::exception& e) {
      drop_staging();
      return std::unexpected(std::string("Failed to serialize MCP tool definition: ") + e.what());
    }
    std::string name = tool.is_object() && tool.contains("name") && tool["name"].is_string()
                           ? tool["name"].get<std::string>()
                           : std::string();
    const std::string file = tool_file_name(name);
    if (!write_file(staging / file, text, ec)) {
      drop_staging();
      return std::unexpected(with_cause("Failed to write tool definition: " + (folder / file).string(), ec));
    }
  }

  // The old folder (or a link planted in its place: renaming moves the link, never its target)
  // goes aside, the new one takes its name, and the old one is removed without following links.
  bool had_old = fs::symlink_status(folder, ec).type() != fs::file_type::not_found;
  if (had_old) {
    fs::rename(folder, stale, ec);
    if (ec) {
      drop_staging();
      return std::unexpected(with_cause("Failed to remove stale MCP tool definitions", ec));
    }
  }
  fs::rename(staging, folder, ec);
  if (ec) {
    drop_staging();
    return std::unexpected(with_cause("Failed to create MCP tool definitions directory", ec));
  }
  if (had_old) {
    std::error_code ignore;
    fs::remove_all(stale, ignore);  // remove_all removes links themselves, never what they name
  }
  log::info(kManagerTarget, "📄 Synced {} tool definition(s) to {}", tools.size(), folder.string());
  return folder;
}

}  // namespace qm::mcp
