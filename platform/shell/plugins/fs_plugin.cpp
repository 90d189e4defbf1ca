#include "platform/shell/plugins/fs_plugin.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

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
  static Options read_json(json::Record& r) {
    Options o;
    o.base_dir = r.opt<std::string>("baseDir").value_or("");
    o.old_base_dir = r.opt<std::string>("oldPathBaseDir").value_or(o.base_dir);
    o.new_base_dir = r.opt<std::string>("newPathBaseDir").value_or(o.base_dir);
    o.from_base_dir = r.opt<std::string>("fromPathBaseDir").value_or(o.base_dir);
    o.to_base_dir = r.opt<std::string>("toPathBaseDir").value_or(o.base_dir);
    o.recursive = r.opt<bool>("recursive").value_or(false);
    o.append = r.opt<bool>("append").value_or(false);
    o.create = r.opt<bool>("create").value_or(true);
    return o;
  }
};

struct Args {
  static constexpr const char* json_name = "FsArgs";
  std::optional<std::string> path, old_path, new_path, from_path, to_path;
  std::optional<Json> data;
  std::optional<std::uint64_t> len;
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
    a.options = r.opt<Options>("options").value_or(Options{});
    return a;
  }
};

const std::string& need(const std::optional<std::string>& v, const char* name) {
  if (!v) throw Failure(std::string("missing field `") + name + "`");
  return *v;
}

fs::path checked(const Scope& scope, const std::string& given, const std::string& base) {
  fs::path out;
  if (auto err = resolve(scope, given, base, out)) throw Failure(*err);
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Failure("failed to open file at path: " + p.string() + " with error: " +
                         std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes through a temporary file beside the target, so a failed write never leaves half a
// file behind; appending writes in place.
void write_all(const fs::path& p, const std::string& bytes, const Options& o) {
  std::error_code ec;
  const bool exists = fs::exists(p, ec);
  if (!exists && !o.create) throw Failure("failed to open file at path: " + p.string() +
                                          " with error: No such file or directory");
  if (o.append) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      throw Failure("failed to write file at path: " + p.string());
    return;
  }
  fs::path tmp = p;
  tmp += ".qm-write-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush()) {
      fs::remove(tmp, ec);
      throw Failure("failed to write file at path: " + p.string());
    }
  }
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw Failure("failed to write file at path: " + p.string());
  }
}

Json file_info(const fs::path& p, bool follow) {
  std::error_code ec;
  fs::file_status st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found)
    throw Failure("failed to get metadata of path: " + p.string() + " with error: " +
                  (ec ? ec.message() : std::string("No such file or directory")));
  Json j;
  j["isFile"] = st.type() == fs::file_type::regular;
  j["isDirectory"] = st.type() == fs::file_type::directory;
  j["isSymlink"] = st.type() == fs::file_type::symlink;
  j["size"] = st.type() == fs::file_type::regular ? fs::file_size(p, ec) : 0;
  auto mtime = fs::last_write_time(p, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(mtime);
    j["mtime"] = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  } else {
    j["mtime"] = nullptr;
  }
  j["readonly"] = (st.permissions() & fs::perms::owner_write) == fs::perms::none;
  j["mode"] = static_cast<unsigned>(st.permissions());
  return j;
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

Json run(const Scope& scope, std::string_view cmd, const ipc::Request& req) {
  Args a;
  std::string raw_bytes;
  if (req.raw) {
    auto it = req.headers.find("path");
    if (it == req.headers.end()) throw Failure("missing field `path`");
    a.path = percent_decode(it->second);
    if (auto o = req.headers.find("options"); o != req.headers.end() && !o->second.empty())
      a.options = json::read_text<Options>(percent_decode(o->second));
    raw_bytes = req.body;
  } else {
    a = json::read_text<Args>(req.body);
  }
  const Options& o = a.options;
  std::error_code ec;

  if (cmd == "exists") return fs::exists(checked(scope, need(a.path, "path"), o.base_dir), ec);
  if (cmd == "stat") return file_info(checked(scope, need(a.path, "path"), o.base_dir), true);
  if (cmd == "lstat") return file_info(checked(scope, need(a.path, "path"), o.base_dir), false);
  if (cmd == "size") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    if (!fs::is_directory(p, ec)) return fs::file_size(p, ec);
    std::uintmax_t total = 0;
    for (auto& e : fs::recursive_directory_iterator(p, ec))
      if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
  }
  if (cmd == "read_dir") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    Json out = Json::array();
    fs::directory_iterator it(p, ec);
    if (ec) throw Failure("failed to read directory at path: " + p.string() + " with error: " + ec.message());
    for (const auto& e : it) {
      out.push_back({{"name", e.path().filename().string()},
                     {"isDirectory", e.is_directory(ec)},
                     {"isFile", e.is_regular_file(ec)},
                     {"isSymlink", e.is_symlink(ec)}});
    }
    return out;
  }
  if (cmd == "read_file") {
    std::string bytes = read_all(checked(scope, need(a.path, "path"), o.base_dir));
    Json out = Json::array();
    for (unsigned char c : bytes) out.push_back(c);
    return out;
  }
  if (cmd == "read_text_file") return read_all(checked(scope, need(a.path, "path"), o.base_dir));
  if (cmd == "read_text_file_lines") {
    std::string text = read_all(checked(scope, need(a.path, "path"), o.base_dir));
    Json out = Json::array();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }
  if (cmd == "mkdir") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    if (o.recursive) fs::create_directories(p, ec);
    else fs::create_directory(p, ec);
    if (ec) throw Failure("failed to create directory at path: " + p.string() + " with error: " + ec.message());
    return nullptr;
  }
  if (cmd == "create") {
    Options c = o;
    c.append = false;
    c.create = true;
    write_all(checked(scope, need(a.path, "path"), o.base_dir), "", c);
    return nullptr;
  }
  if (cmd == "write_file" || cmd == "write_text_file") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    std::string bytes = req.raw ? raw_bytes : a.data ? bytes_from(*a.data) : throw Failure("missing field `data`");
    write_all(p, bytes, o);
    return nullptr;
  }
  if (cmd == "remove") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    if (o.recursive) fs::remove_all(p, ec);
    else fs::remove(p, ec);
    if (ec) throw Failure("failed to remove path: " + p.string() + " with error: " + ec.message());
    return nullptr;
  }
  if (cmd == "rename") {
    fs::path from = checked(scope, need(a.old_path, "oldPath"), o.old_base_dir);
    fs::path to = checked(scope, need(a.new_path, "newPath"), o.new_base_dir);
    fs::rename(from, to, ec);
    if (ec) throw Failure("failed to rename old path: " + from.string() + " to new path: " + to.string() + " with error: " + ec.message());
    return nullptr;
  }
  if (cmd == "copy_file") {
    fs::path from = checked(scope, need(a.from_path, "fromPath"), o.from_base_dir);
    fs::path to = checked(scope, need(a.to_path, "toPath"), o.to_base_dir);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Failure("failed to copy file from path: " + from.string() + ", to path: " + to.string() + " with error: " + ec.message());
    return nullptr;
  }
  if (cmd == "truncate") {
    fs::path p = checked(scope, need(a.path, "path"), o.base_dir);
    fs::resize_file(p, a.len.value_or(0), ec);
    if (ec) throw Failure("failed to truncate file at path: " + p.string() + " with error: " + ec.message());
    return nullptr;
  }
  throw Failure(std::string(cmd) + " is not supported");
}

}  // namespace

ipc::Response invoke(const Scope& scope, std::string_view command, const ipc::Request& request) {
  try {
    return {true, json::dump(run(scope, command, request))};
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  }
}

}  // namespace qm::shell::fsplugin
