#include "platform/shell/plugins/fs_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/fs/file_open.h"
#include "platform/json/strict.h"
#include "platform/shell/url_util.h"

namespace qm::shell::fsplugin {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  static constexpr const char* json_name = "FsOptions";
  std::string base_dir, old_base_dir, new_base_dir, from_base_dir, to_base_dir;
  bool recursive = false, append = false, create = true;
  // open's modes; `create` there is false unless given.
  bool read = false, write = false, truncate = false, create_new = false, create_given = false;
  static Options read_json(json::Record& r) {
    Options o;
    o.base_dir = r.opt<std::string>("baseDir").value_or("");
    o.old_base_dir = r.opt<std::string>("oldPathBaseDir").value_or(o.base_dir);
    o.new_base_dir = r.opt<std::string>("newPathBaseDir").value_or(o.base_dir);
    o.from_base_dir = r.opt<std::string>("fromPathBaseDir").value_or(o.base_dir);
    o.to_base_dir = r.opt<std::string>("toPathBaseDir").value_or(o.base_dir);
    o.recursive = r.opt<bool>("recursive").value_or(false);
    o.append = r.opt<bool>("append").value_or(false);
    auto create = r.opt<bool>("create");
    o.create = create.value_or(true);
    o.create_given = create.has_value();
    o.read = r.opt<bool>("read").value_or(false);
    o.write = r.opt<bool>("write").value_or(false);
    o.truncate = r.opt<bool>("truncate").value_or(false);
    o.create_new = r.opt<bool>("createNew").value_or(false);
    return o;
  }
};

struct Args {
  static constexpr const char* json_name = "FsArgs";
  std::optional<std::string> path, old_path, new_path, from_path, to_path;
  std::optional<Json> data;
  std::optional<std::uint64_t> len;
  std::optional<std::uint32_t> rid;
  std::optional<std::int64_t> offset;
  std::optional<std::uint64_t> whence;
  std::optional<std::vector<std::string>> paths;
  Options options;
  static Args read_json(json::Record& r) {
    Args a;
    a.path = r.opt<std::string>("path");
    a.old_path = r.opt<std::string>("oldPath");
    a.new_path = r.opt<std::string>("newPath");
    a.from_path = r.opt<std::string>("fromPath");
    a.to_path = r.opt<std::string>("toPath");
    a.data = r.opt<Json>("data");
    a.len = r.opt<std::uint64_t>("len");
    a.rid = r.opt<std::uint32_t>("rid");
    a.offset = r.opt<std::int64_t>("offset");
    a.whence = r.opt<std::uint64_t>("whence");
    a.paths = r.opt<std::vector<std::string>>("paths");
    a.options = r.opt<Options>("options").value_or(Options{});
    return a;
  }
};

const std::string& need(const std::optional<std::string>& v, const char* name) {
  if (!v) throw Failure(std::string("missing field `") + name + "`");
  return *v;
}

// A path the page sent, admitted by the scope as written and with its links followed.
struct Target {
  fs::path path;
  std::string given;
  std::string shown() const { return path.string(); }
};

Target checked(const Scope& scope, const std::string& given, const std::string& base,
               bool follow_last = true) {
  Target t{{}, given};
  if (auto err = resolve(scope, given, base, t.path, follow_last)) throw Failure(*err);
  return t;
}

// Where a command acts: the real folder, opened without crossing any link, the name in it,
// and the real path (for the scope check and for walking a folder's contents).
struct Place {
  fsys::Fd dir;
  std::string name;
  fs::path real;
};

// Finds where a target really lies. With `follow_last`, a last component that is a link is
// replaced by what it leads to, which the scope must admit too; a dangling link stays the
// link itself, so the opens below (which never follow a last link) refuse it and nothing is
// created through it. The folder is resolved, checked against the scope and then opened
// one component at a time following no link, so a link swapped in meanwhile is refused
// rather than crossed. A refusal of the scope throws; other causes come back as text.
fsys::Result<Place> locate(const Scope& scope, const Target& t, bool follow_last) {
  const fs::path& p = t.path;
  if (!p.has_filename()) throw Failure("forbidden path: " + t.given);
  std::error_code ec;
  fs::path real;
  if (follow_last && fs::is_symlink(fs::symlink_status(p, ec))) {
    fs::path target = fs::canonical(p, ec);
    if (!ec) real = target;
  }
  if (real.empty()) {
    fs::path folder = fs::canonical(p.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    real = folder / p.filename();
  }
  if (!real.has_filename() || !admits(scope, real)) throw Failure("forbidden path: " + t.given);
  auto dir = fsys::open_folder_nofollow(real.parent_path());
  if (!dir) return std::unexpected(dir.error());
  return Place{std::move(*dir), real.filename().string(), real};
}

Place place_of(const Scope& scope, const Target& t, bool follow_last, const std::string& what) {
  auto place = locate(scope, t, follow_last);
  if (!place) throw Failure(what + place.error());
  return std::move(*place);
}

std::string open_failure(const Target& t) {
  return "failed to open file at path: " + t.shown() + " with error: ";
}

// The entry's own metadata, or the cause why there is none.
fsys::Result<struct stat> stat_of(const Place& at) {
  struct stat st{};
  if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return st;
}

fsys::Fd open_for_reading(const Scope& scope, const Target& t) {
  Place at = place_of(scope, t, true, open_failure(t));
  auto fd = fsys::open_regular_read(at.dir.get(), at.name);
  if (!fd) throw Failure(open_failure(t) + fd.error());
  return std::move(*fd);
}

std::string read_whole(const Scope& scope, const Target& t) {
  fsys::Fd fd = open_for_reading(scope, t);
  auto text = fsys::read_to_string(fd.get());
  if (!text) throw Failure("failed to read file at path: " + t.shown() + " with error: " + text.error());
  return std::move(*text);
}

// Appends bytes to a JSON array of numbers being written ("[" already in `out`).
void append_numbers(std::string& out, std::string_view chunk, std::string& text) {
  if (chunk.empty()) return;
  text.resize(chunk.size() * 4);
  char* w = text.data();
  for (unsigned char c : chunk) {
    *w++ = ',';
    if (c >= 100) *w++ = static_cast<char>('0' + c / 100);
    if (c >= 10) *w++ = static_cast<char>('0' + c / 10 % 10);
    *w++ = static_cast<char>('0' + c % 10);
  }
  // The first number of the array has no comma before it.
  std::size_t skip = out.size() == 1 ? 1 : 0;
  out.append(text.data() + skip, static_cast<std::size_t>(w - text.data()) - skip);
}

// The bytes of a file as the JSON array of numbers the page expects, written straight from
// the file in chunks: no copy of the content and no JSON tree, whose nodes would cost many
// times the file's size.
std::string byte_array_reply(const Scope& scope, const Target& t) {
  fsys::Fd fd = open_for_reading(scope, t);
  struct stat st{};
  std::string out;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size) * 4 + 2);  // "255," at most per byte
  out += '[';
  std::string text;  // one chunk's numbers, appended at once
  auto done = fsys::read_chunks(fd.get(), [&](std::string_view chunk) { append_numbers(out, chunk, text); });
  if (!done) throw Failure("failed to read file at path: " + t.shown() + " with error: " + done.error());
  out += ']';
  return out;
}

// Before a whole file is replaced: what stands at the name must be a regular file, or nothing
// when creating is allowed. `failed` begins the error text.
void check_replaceable(const Place& at, const std::string& failed, bool create) {
  struct stat st{};
  if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT && create) return;
    throw Failure(failed + std::strerror(err));
  }
  if (S_ISLNK(st.st_mode)) throw Failure(failed + "symbolic link not followed");
  if (!S_ISREG(st.st_mode))
    throw Failure(failed + "not a regular file (" + std::string(fsys::kind_name(st.st_mode)) + ")");
}

// Writes a file whole through a new temporary file beside it (created exclusively), renamed
// over the name at the end: a failed write leaves the old file as it was, and a link at the
// name is replaced, never written through.
void replace_file(const Place& at, const std::string& failed,
                  const std::function<fsys::Result<void>(int)>& fill) {
  std::string tmp;
  // A long name is shortened in the temporary one, which must stay within the name limit.
  auto fd = fsys::create_temporary(at.dir.get(), "." + at.name.substr(0, 128) + ".qm-write-", tmp);
  if (!fd) throw Failure(failed + fd.error());
  auto filled = fill(fd->get());
  if (filled && ::close(fd->release()) != 0) filled = std::unexpected(std::string(std::strerror(errno)));
  if (filled && ::renameat(at.dir.get(), tmp.c_str(), at.dir.get(), at.name.c_str()) != 0)
    filled = std::unexpected(std::string(std::strerror(errno)));
  if (!filled) {
    ::unlinkat(at.dir.get(), tmp.c_str(), 0);
    throw Failure(failed + filled.error());
  }
}

void write_bytes(const Scope& scope, const Target& t, std::string_view bytes, const Options& o) {
  Place at = place_of(scope, t, true, open_failure(t));
  if (o.append) {
    auto fd = fsys::open_regular_write(at.dir.get(), at.name, {.append = true, .create = o.create});
    if (!fd) throw Failure(open_failure(t) + fd.error());
    if (auto w = fsys::write_all(fd->get(), bytes); !w)
      throw Failure("failed to write file at path: " + t.shown() + " with error: " + w.error());
    return;
  }
  check_replaceable(at, open_failure(t), o.create);
  replace_file(at, "failed to write file at path: " + t.shown() + " with error: ",
               [&](int fd) { return fsys::write_all(fd, bytes); });
}

Json file_info(const struct stat& st) {
  Json j;
  j["isFile"] = S_ISREG(st.st_mode);
  j["isDirectory"] = S_ISDIR(st.st_mode);
  j["isSymlink"] = S_ISLNK(st.st_mode);
  j["size"] = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  j["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  j["readonly"] = (st.st_mode & S_IWUSR) == 0;
  j["mode"] = static_cast<unsigned>(st.st_mode & 07777);
  return j;
}

Json metadata(const Scope& scope, const Target& t, bool follow) {
  const std::string failed = "failed to get metadata of path: " + t.shown() + " with error: ";
  Place at = place_of(scope, t, follow, failed);
  auto st = stat_of(at);
  if (!st) throw Failure(failed + st.error());
  // Followed, a link that is still a link leads nowhere.
  if (follow && S_ISLNK(st->st_mode)) throw Failure(failed + std::strerror(ENOENT));
  return file_info(*st);
}

// Creates the missing folders of `t` one by one below its deepest existing folder, each
// opened without following a link before the next is made in it.
void make_folders(const Scope& scope, const Target& t) {
  const std::string failed = "failed to create directory at path: " + t.shown() + " with error: ";
  std::error_code ec;
  fs::path have = t.path;
  while (have.has_relative_path() && !fs::exists(fs::symlink_status(have, ec))) have = have.parent_path();
  fs::path real = fs::canonical(have, ec);
  if (ec) throw Failure(failed + ec.message());
  const fs::path rest = t.path.lexically_relative(have);
  if (!admits(scope, (real / rest).lexically_normal())) throw Failure("forbidden path: " + t.given);
  auto dir = fsys::open_folder_nofollow(real);
  if (!dir) throw Failure(failed + dir.error());
  if (auto made = fsys::make_folders_at(dir->get(), rest); !made) throw Failure(failed + made.error());
}

std::string bytes_from(const Json& data) {
  if (data.is_string()) return data.get<std::string>();
  if (!data.is_array()) throw Failure("invalid type: " + json::describe(data) + ", expected bytes");
  std::string out;
  out.reserve(data.size());
  for (const auto& b : data) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      throw Failure("invalid value: " + json::describe(b) + ", expected a byte");
    out += static_cast<char>(b.get<std::uint64_t>());
  }
  return out;
}

Args read_args(const ipc::Request& req) {
  Args a;
  if (!req.raw) return json::read_text<Args>(req.body);
  if (auto it = req.headers.find("path"); it != req.headers.end()) a.path = percent_decode(it->second);
  if (auto it = req.headers.find("rid"); it != req.headers.end()) {
    std::uint32_t rid = 0;
    auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), rid);
    if (ec != std::errc() || end != it->second.data() + it->second.size())
      throw Failure("invalid value: the rid header, expected a resource id");
    a.rid = rid;
  }
  if (!a.path && !a.rid) throw Failure("missing field `path`");
  if (auto o = req.headers.find("options"); o != req.headers.end() && !o->second.empty())
    a.options = json::read_text<Options>(percent_decode(o->second));
  return a;
}

// Runs one command on paths; the answer is the JSON text of its value.
std::string run(const Scope& scope, std::string_view cmd, const ipc::Request& req, const Args& a) {
  const Options& o = a.options;
  // lstat, remove and rename act on a link itself, the other commands on what it leads to.
  const bool follow = cmd != "lstat" && cmd != "remove" && cmd != "rename";
  auto target = [&] { return checked(scope, need(a.path, "path"), o.base_dir, follow); };
  const Json null_reply;

  if (cmd == "exists") {
    Target t = target();
    auto at = locate(scope, t, true);
    if (!at) return "false";  // no folder, so nothing in it
    auto st = stat_of(*at);
    return st && !S_ISLNK(st->st_mode) ? "true" : "false";
  }
  if (cmd == "stat") return json::dump(metadata(scope, target(), true));
  if (cmd == "lstat") return json::dump(metadata(scope, target(), false));
  if (cmd == "size") {
    Target t = target();
    const std::string failed = "failed to get metadata of path: " + t.shown() + " with error: ";
    Place at = place_of(scope, t, true, failed);
    auto st = stat_of(at);
    if (!st) throw Failure(failed + st.error());
    if (S_ISREG(st->st_mode)) return std::to_string(st->st_size);
    if (!S_ISDIR(st->st_mode))
      throw Failure(failed + "not a regular file (" + std::string(fsys::kind_name(st->st_mode)) + ")");
    // A folder's size is that of the files below it; links are not followed out of it.
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(at.real, ec))
      if (!e.is_symlink(ec) && e.is_regular_file(ec)) total += e.file_size(ec);
    return std::to_string(total);
  }
  if (cmd == "read_dir") {
    Target t = target();
    const std::string failed = "failed to read directory at path: " + t.shown() + " with error: ";
    Place at = place_of(scope, t, true, failed);
    auto entries = fsys::list_folder(at.dir.get(), at.name);
    if (!entries) throw Failure(failed + entries.error());
    Json out = Json::array();
    for (const auto& e : *entries) {
      out.push_back({{"name", e.name},
                     {"isDirectory", S_ISDIR(e.mode)},
                     {"isFile", S_ISREG(e.mode)},
                     {"isSymlink", S_ISLNK(e.mode)}});
    }
    return json::dump(out);
  }
  if (cmd == "read_file") return byte_array_reply(scope, target());
  if (cmd == "read_text_file") return json::dump(Json(read_whole(scope, target())));
  if (cmd == "mkdir") {
    Target t = target();
    if (o.recursive) {
      make_folders(scope, t);
      return json::dump(null_reply);
    }
    const std::string failed = "failed to create directory at path: " + t.shown() + " with error: ";
    Place at = place_of(scope, t, false, failed);
    if (::mkdirat(at.dir.get(), at.name.c_str(), 0777) != 0) throw Failure(failed + std::strerror(errno));
    return json::dump(null_reply);
  }
  if (cmd == "create") {
    Options c = o;
    c.append = false;
    c.create = true;
    write_bytes(scope, target(), "", c);
    return json::dump(null_reply);
  }
  if (cmd == "write_file" || cmd == "write_text_file") {
    Target t = target();
    if (req.raw) {
      write_bytes(scope, t, req.body, o);
    } else {
      if (!a.data) throw Failure("missing field `data`");
      write_bytes(scope, t, bytes_from(*a.data), o);
    }
    return json::dump(null_reply);
  }
  if (cmd == "remove") {
    Target t = target();
    const std::string failed = "failed to remove path: " + t.shown() + " with error: ";
    Place at = place_of(scope, t, false, failed);
    if (auto r = fsys::remove_at(at.dir.get(), at.name, o.recursive); !r) throw Failure(failed + r.error());
    return json::dump(null_reply);
  }
  if (cmd == "rename") {
    Target from = checked(scope, need(a.old_path, "oldPath"), o.old_base_dir, false);
    Target to = checked(scope, need(a.new_path, "newPath"), o.new_base_dir, false);
    const std::string failed = "failed to rename old path: " + from.shown() + " to new path: " +
                               to.shown() + " with error: ";
    Place src = place_of(scope, from, false, failed);
    Place dst = place_of(scope, to, false, failed);
    if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) != 0)
      throw Failure(failed + std::strerror(errno));
    return json::dump(null_reply);
  }
  if (cmd == "copy_file") {
    Target from = checked(scope, need(a.from_path, "fromPath"), o.from_base_dir);
    Target to = checked(scope, need(a.to_path, "toPath"), o.to_base_dir);
    const std::string failed = "failed to copy file from path: " + from.shown() + ", to path: " +
                               to.shown() + " with error: ";
    Place src = place_of(scope, from, true, failed);
    auto in = fsys::open_regular_read(src.dir.get(), src.name);
    if (!in) throw Failure(failed + in.error());
    Place dst = place_of(scope, to, true, failed);
    check_replaceable(dst, failed, true);
    replace_file(dst, failed, [&](int out) {
      fsys::Result<void> written;
      auto read = fsys::read_chunks(in->get(), [&](std::string_view chunk) {
        if (written) written = fsys::write_all(out, chunk);
      });
      return read ? written : read;
    });
    return json::dump(null_reply);
  }
  if (cmd == "truncate") {
    Target t = target();
    const std::string failed = "failed to truncate file at path: " + t.shown() + " with error: ";
    Place at = place_of(scope, t, true, failed);
    auto fd = fsys::open_regular_write(at.dir.get(), at.name, {.append = false, .create = false});
    if (!fd) throw Failure(failed + fd.error());
    if (::ftruncate(fd->get(), static_cast<off_t>(a.len.value_or(0))) != 0)
      throw Failure(failed + std::strerror(errno));
    return json::dump(null_reply);
  }
  throw Failure("Command plugin:fs|" + std::string(cmd) + " not found");
}

// ---- what a page holds open

// One open file: a handle of open, or the line stream of read_text_file_lines. Its lock
// keeps one command at a time on the file position.
struct Handle {
  std::mutex mu;
  fsys::Fd fd;
  std::string shown;  // the path as the page gave it, for error texts
  bool readable = false, writable = false;
  bool lines = false;    // a line stream: only read_text_file_lines_next reads it
  std::string pending;   // a stream's bytes read past the last whole line
  bool at_end = false;
};

struct PageHold {
  std::map<std::uint32_t, std::shared_ptr<Handle>> handles;
  std::set<std::uint32_t> watches;
};

bool is_handle_command(std::string_view cmd) {
  for (std::string_view c : {"open", "read", "write", "seek", "fstat", "ftruncate", "read_text_file_lines",
                             "read_text_file_lines_next", "watch", "unwatch"})
    if (cmd == c) return true;
  return false;
}

std::uint32_t need_rid(const Args& a) {
  if (!a.rid) throw Failure("missing field `rid`");
  return *a.rid;
}

std::string io_failure(const char* what, const Handle& h, const std::string& cause) {
  return std::string("failed to ") + what + " file at path: " + h.shown + " with error: " + cause;
}

// Reads the next lines of a stream: whole lines only, at most kMaxLinesPerReply of them.
Json next_lines(Handle& h) {
  Json lines = Json::array();
  std::size_t start = 0;
  char buf[64 * 1024];
  for (;;) {
    for (std::size_t nl; lines.size() < kMaxLinesPerReply && (nl = h.pending.find('\n', start)) != std::string::npos;) {
      std::string_view line(h.pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(std::string(line));
      start = nl + 1;
    }
    if (lines.size() >= kMaxLinesPerReply || (!lines.empty() && !h.at_end) || h.at_end) break;
    h.pending.erase(0, start);
    start = 0;
    if (h.pending.size() > kMaxLineBytes)
      throw Failure(io_failure("read", h, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes"));
    ssize_t n = ::read(h.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(io_failure("read", h, std::strerror(errno)));
    }
    if (n == 0) h.at_end = true;
    else h.pending.append(buf, static_cast<std::size_t>(n));
  }
  h.pending.erase(0, start);
  // The last line of a file needs no line break after it.
  if (h.at_end && lines.size() < kMaxLinesPerReply && !h.pending.empty()) {
    std::string_view line = h.pending;
    if (line.back() == '\r') line.remove_suffix(1);
    lines.push_back(std::string(line));
    h.pending.clear();
  }
  Json out;
  out["lines"] = std::move(lines);
  out["done"] = h.at_end && h.pending.empty();
  return out;
}

}  // namespace

// Paths picked in a dialog that one page may use; a page keeps its newest ones only.
constexpr std::size_t kMaxPickedPerPage = 64;

struct Picked {
  fs::path path;  // as the dialog answered it, normalised
  fs::path real;  // its real place when it was picked
  Plugin::PickedUse use;
};

bool is_picked_read(std::string_view cmd) {
  for (std::string_view c : {"exists", "stat", "size", "read_file", "read_text_file", "read_dir"})
    if (cmd == c) return true;
  return false;
}

bool is_picked_write(std::string_view cmd) { return cmd == "write_file" || cmd == "write_text_file"; }

struct Plugin::State {
  Scope scope;
  PageEmitter emit;
  std::mutex mu;
  std::map<std::string, PageHold> pages;
  std::map<std::string, std::vector<Picked>> picked;  // by page, under `mu`

  // The picked paths `cmd` of `page` may use on the path it names, as exact scope entries;
  // a write's pick is spent here, so that two writes cannot both use it.
  std::vector<fs::path> picked_for(const std::string& page, std::string_view cmd, const Args& a) {
    const bool reads = is_picked_read(cmd), writes = is_picked_write(cmd);
    if ((!reads && !writes) || !a.path || !a.options.base_dir.empty()) return {};
    const fs::path named = fs::path(*a.path).lexically_normal();
    std::lock_guard lock(mu);
    auto it = picked.find(page);
    if (it == picked.end()) return {};
    auto& list = it->second;
    auto match = std::find_if(list.begin(), list.end(), [&](const Picked& p) {
      return p.path == named && p.use == (writes ? PickedUse::Write : PickedUse::Read);
    });
    if (match == list.end()) return {};
    std::vector<fs::path> out{match->path, match->real};
    if (writes) list.erase(match);
    if (list.empty()) picked.erase(it);
    return out;
  }
  std::uint32_t next_id = 1;
  std::unique_ptr<Watcher> watcher;

  // With `mu` held: the page's holdings, made when it has none; refused past kMaxPages.
  PageHold& hold_of(const std::string& page) {
    auto it = pages.find(page);
    if (it != pages.end()) return it->second;
    if (pages.size() >= kMaxPages)
      throw Failure("too many pages hold files open (at most " + std::to_string(kMaxPages) + ")");
    return pages[page];
  }

  void drop_if_empty(const std::string& page) {
    auto it = pages.find(page);
    if (it != pages.end() && it->second.handles.empty() && it->second.watches.empty()) pages.erase(it);
  }

  std::uint32_t add_handle(const std::string& page, std::shared_ptr<Handle> h) {
    std::lock_guard lock(mu);
    PageHold& hold = hold_of(page);
    if (hold.handles.size() >= kMaxHandlesPerPage)
      throw Failure("too many open files in this page (at most " + std::to_string(kMaxHandlesPerPage) + ")");
    const std::uint32_t id = next_id++;
    hold.handles.emplace(id, std::move(h));
    return id;
  }

  std::shared_ptr<Handle> handle(const std::string& page, std::uint32_t rid) {
    std::lock_guard lock(mu);
    auto p = pages.find(page);
    if (p != pages.end()) {
      auto it = p->second.handles.find(rid);
      if (it != p->second.handles.end()) return it->second;
    }
    throw Failure("no open file with rid " + std::to_string(rid));
  }

  bool close_handle(const std::string& page, std::uint32_t rid) {
    std::lock_guard lock(mu);
    auto p = pages.find(page);
    if (p == pages.end() || p->second.handles.erase(rid) == 0) return false;
    drop_if_empty(page);
    return true;
  }

  bool close_watch(const std::string& page, std::uint32_t rid) {
    {
      std::lock_guard lock(mu);
      auto p = pages.find(page);
      if (p == pages.end() || p->second.watches.erase(rid) == 0) return false;
      drop_if_empty(page);
    }
    watcher->remove(rid);
    return true;
  }

  std::string open(const ipc::Request& req, const Args& a) {
    const Options& o = a.options;
    Target t = checked(scope, need(a.path, "path"), o.base_dir);
    Place at = place_of(scope, t, true, open_failure(t));
    auto h = std::make_shared<Handle>();
    h->shown = t.shown();
    const bool writes = o.write || o.append || o.truncate || o.create_new || (o.create_given && o.create);
    h->readable = o.read || !writes;
    h->writable = writes;
    fsys::Result<fsys::Fd> fd = std::unexpected(std::string());
    if (h->writable) {
      fd = fsys::open_regular_write(at.dir.get(), at.name,
                                    {.append = o.append,
                                     .create = o.create_given && o.create,
                                     .truncate = o.truncate,
                                     .read = h->readable,
                                     .exclusive = o.create_new});
    } else {
      fd = fsys::open_regular_read(at.dir.get(), at.name);
    }
    if (!fd) throw Failure(open_failure(t) + fd.error());
    h->fd = std::move(*fd);
    return std::to_string(add_handle(req.page, std::move(h)));
  }

  std::string read(const ipc::Request& req, const Args& a) {
    auto h = handle(req.page, need_rid(a));
    std::lock_guard lock(h->mu);
    if (h->lines || !h->readable) throw Failure(io_failure("read", *h, "not opened for reading"));
    std::string buf(static_cast<std::size_t>(std::min(a.len.value_or(kMaxReadBytes), kMaxReadBytes)), '\0');
    ssize_t n;
    do n = ::read(h->fd.get(), buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) throw Failure(io_failure("read", *h, std::strerror(errno)));
    std::string out = "[", text;
    append_numbers(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), text);
    return out + "]";
  }

  std::string write(const ipc::Request& req, const Args& a) {
    auto h = handle(req.page, need_rid(a));
    std::string bytes;
    if (req.raw) bytes = req.body;
    else if (a.data) bytes = bytes_from(*a.data);
    else throw Failure("missing field `data`");
    std::lock_guard lock(h->mu);
    if (h->lines || !h->writable) throw Failure(io_failure("write", *h, "not opened for writing"));
    if (auto w = fsys::write_all(h->fd.get(), bytes); !w) throw Failure(io_failure("write", *h, w.error()));
    return std::to_string(bytes.size());
  }

  std::string seek(const ipc::Request& req, const Args& a) {
    auto h = handle(req.page, need_rid(a));
    const std::uint64_t whence = a.whence.value_or(0);
    if (whence > 2) throw Failure("invalid value: whence " + std::to_string(whence) + ", expected 0, 1 or 2");
    std::lock_guard lock(h->mu);
    if (h->lines) throw Failure(io_failure("seek", *h, "a line stream cannot seek"));
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(h->fd.get(), static_cast<off_t>(a.offset.value_or(0)), how);
    if (pos < 0) throw Failure(io_failure("seek", *h, std::strerror(errno)));
    return std::to_string(pos);
  }

  std::string fstat(const ipc::Request& req, const Args& a) {
    auto h = handle(req.page, need_rid(a));
    struct stat st{};
    if (::fstat(h->fd.get(), &st) != 0)
      throw Failure("failed to get metadata of path: " + h->shown + " with error: " + std::strerror(errno));
    return json::dump(file_info(st));
  }

  std::string ftruncate(const ipc::Request& req, const Args& a) {
    auto h = handle(req.page, need_rid(a));
    std::lock_guard lock(h->mu);
    if (h->lines || !h->writable) throw Failure(io_failure("truncate", *h, "not opened for writing"));
    if (::ftruncate(h->fd.get(), static_cast<off_t>(a.len.value_or(0))) != 0)
      throw Failure(io_failure("truncate", *h, std::strerror(errno)));
    return "null";
  }

  std::string lines_open(const ipc::Request& req, const Args& a) {
    Target t = checked(scope, need(a.path, "path"), a.options.base_dir);
    auto h = std::make_shared<Handle>();
    h->fd = open_for_reading(scope, t);
    h->shown = t.shown();
    h->readable = true;
    h->lines = true;
    return std::to_string(add_handle(req.page, std::move(h)));
  }

  std::string lines_next(const ipc::Request& req, const Args& a) {
    const std::uint32_t rid = need_rid(a);
    auto h = handle(req.page, rid);
    Json out;
    {
      std::lock_guard lock(h->mu);
      if (!h->lines) throw Failure(io_failure("read", *h, "not a line stream"));
      out = next_lines(*h);
    }
    if (out["done"].get<bool>()) close_handle(req.page, rid);
    return json::dump(out);
  }

  std::string watch(const ipc::Request& req, const Args& a) {
    std::vector<std::string> given;
    if (a.paths) given = *a.paths;
    if (a.path) given.push_back(*a.path);
    if (given.empty()) throw Failure("missing field `path`");
    // Each path is checked as the other commands check theirs, and watched at its real place.
    std::vector<fs::path> real;
    for (const auto& g : given) {
      Target t = checked(scope, g, a.options.base_dir);
      const std::string failed = "failed to watch path: " + t.shown() + " with error: ";
      Place at = place_of(scope, t, true, failed);
      auto st = stat_of(at);
      if (!st) throw Failure(failed + st.error());
      if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode))
        throw Failure(failed + "not a regular file (" + std::string(fsys::kind_name(st->st_mode)) + ")");
      real.push_back(at.real);
    }
    std::uint32_t id;
    {
      std::lock_guard lock(mu);
      PageHold& hold = hold_of(req.page);
      if (hold.watches.size() >= kMaxWatchesPerPage)
        throw Failure("too many watches in this page (at most " + std::to_string(kMaxWatchesPerPage) + ")");
      id = next_id++;
      hold.watches.insert(id);
    }
    if (auto added = watcher->add(req.page, id, real, a.options.recursive); !added) {
      close_watch(req.page, id);
      throw Failure("failed to watch path: " + given.front() + " with error: " + added.error());
    }
    return std::to_string(id);
  }

  std::string run_handle_command(std::string_view cmd, const ipc::Request& req, const Args& a) {
    if (cmd == "open") return open(req, a);
    if (cmd == "read") return read(req, a);
    if (cmd == "write") return write(req, a);
    if (cmd == "seek") return seek(req, a);
    if (cmd == "fstat") return fstat(req, a);
    if (cmd == "ftruncate") return ftruncate(req, a);
    if (cmd == "read_text_file_lines") return lines_open(req, a);
    if (cmd == "read_text_file_lines_next") return lines_next(req, a);
    if (cmd == "watch") return watch(req, a);
    // unwatch
    const std::uint32_t rid = need_rid(a);
    if (!close_watch(req.page, rid)) throw Failure("no watch with rid " + std::to_string(rid));
    return "null";
  }
};

Plugin::Plugin(Scope scope, PageEmitter emit, rt::JobGroup& jobs) : s_(std::make_unique<State>()) {
  s_->scope = std::move(scope);
  s_->emit = std::move(emit);
  // The watcher reaches the page through the emitter; a recursive watch descends only into
  // folders the scope admits.
  s_->watcher = std::make_unique<Watcher>(
      [emit = s_->emit](const std::string& page, std::uint32_t id, std::string_view kind, const std::string& path) {
        if (!emit) return;
        Json payload;
        payload["id"] = id;
        payload["kind"] = std::string(kind);
        payload["path"] = path;
        emit(page, kWatchEvent, json::dump(payload));
      },
      [state = s_.get()](const fs::path& p) { return admits(state->scope, p); }, jobs);
}

Plugin::~Plugin() = default;

const Scope& Plugin::scope() const { return s_->scope; }

ipc::Response Plugin::invoke(std::string_view command, const ipc::Request& request) {
  try {
    Args a = read_args(request);
    if (is_handle_command(command)) return {true, s_->run_handle_command(command, request, a)};
    if (auto exact = s_->picked_for(request.page, command, a); !exact.empty()) {
      Scope widened = s_->scope;
      widened.exact.insert(widened.exact.end(), exact.begin(), exact.end());
      return {true, run(widened, command, request, a)};
    }
    return {true, run(s_->scope, command, request, a)};
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  }
}

ipc::Response Plugin::close(const ipc::Request& request) {
  try {
    Args a = read_args(request);
    const std::uint32_t rid = need_rid(a);
    if (s_->close_handle(request.page, rid) || s_->close_watch(request.page, rid)) return {true, "null"};
    return {false, json_string("no resource with rid " + std::to_string(rid))};
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  }
}

void Plugin::grant_picked(const std::string& page, const std::vector<std::string>& paths, PickedUse use) {
  std::vector<Picked> add;
  for (const auto& given : paths) {
    fs::path p(given);
    // Only what a dialog answers: absolute paths, without a NUL or a climb.
    if (!p.is_absolute() || given.find('\0') != std::string::npos) continue;
    if (std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; })) continue;
    p = p.lexically_normal();
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) continue;
    add.push_back(Picked{p, real, use});
  }
  if (add.empty()) return;
  std::lock_guard lock(s_->mu);
  auto& list = s_->picked[page];
  list.insert(list.end(), add.begin(), add.end());
  if (list.size() > kMaxPickedPerPage) list.erase(list.begin(), list.end() - kMaxPickedPerPage);
}

void Plugin::close_page(const std::string& page) {
  PageHold hold;
  {
    std::lock_guard lock(s_->mu);
    s_->picked.erase(page);
    auto it = s_->pages.find(page);
    if (it == s_->pages.end()) return;
    hold = std::move(it->second);
    s_->pages.erase(it);
  }
  for (std::uint32_t id : hold.watches) s_->watcher->remove(id);
  // The files close as the handles go (after a command still using one has finished).
}

}  // namespace qm::shell::fsplugin
