/*
 * Maps a percent-encoded URL path to a real file under a root folder, reads it, and picks its
 * media type. resolve_asset_path screens the decoded text first, then resolves links on disk and
 * compares only resolved paths; each refusal gives the same empty result. read_asset_file expects
 * the path from that step, since it follows no link.
 */
#include "platform/shell/asset_scope.h"

#include <algorithm>
#include <map>

#include "platform/fs/file_open.h"
#include "platform/shell/url_util.h"

namespace qm::shell {
namespace fs = std::filesystem;

namespace {
// True when `inner` equals `outer` or lies below it, compared component by component (a plain
// text prefix would let "/data/app2" pass for "/data/app").
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    // An outer path longer than the inner one fails too: "/data" runs out before the "app" of
    // "/data/app".
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}
}  // namespace

std::optional<fs::path> resolve_asset_path(std::string_view url_path, const fs::path& root) {
  if (root.empty()) return std::nullopt;
  std::string decoded = percent_decode(url_path);
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  // "%00" decodes to a zero byte, where system calls end a path, so the disk would see a shorter
  // path than the one checked.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  fs::path requested(decoded);
  for (const auto& part : requested) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // The root may itself be reached through a link; left unresolved, it would match no resolved
  // file.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(requested, ec);  // follows every link in the path
  if (ec) return std::nullopt;
  if (!is_within(real, real_root)) return std::nullopt;
  // The root equals itself and so passes is_within; as a folder it is refused here.
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::optional<std::string> read_asset_file(const fs::path& real) {
  if (!real.is_absolute() || !real.has_filename()) return std::nullopt;
  auto dir = fsys::open_folder_nofollow(real.parent_path());
  if (!dir) return std::nullopt;
  auto fd = fsys::open_regular_read(dir->get(), real.filename().string());
  if (!fd) return std::nullopt;
  auto bytes = fsys::read_to_string(fd->get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string asset_mime_type(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"}, {".svg", "image/svg+xml"},
      {".bmp", "image/bmp"},   {".ico", "image/x-icon"}, {".avif", "image/avif"},
      {".mp4", "video/mp4"},   {".webm", "video/webm"}, {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},   {".ogg", "audio/ogg"},
      {".m4a", "audio/mp4"},   {".pdf", "application/pdf"}, {".txt", "text/plain"},
      {".json", "application/json"},
  };
  // Only the last suffix counts: "a.txt.PNG" gives ".png", while a file named just ".png" has no
  // extension and gets the fallback.
  std::string ext = to_lower(file.extension().string());
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace qm::shell
