/*
 * Reads stored and user-picked files for the page, and lists folders in two ways. One way is a
 * sorted one-level text listing for an attachment; the other is a recursive walk that gathers file
 * paths for mentions. Both folder commands ask the path policy about the folder before reading it
 * and refuse it unless the match is write-only. Failures inside the helpers come back as expected
 * values or error codes and are turned into CommandError here, while entries that cannot be read
 * during a listing are left out.
 */
#include "src/commands/resources/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/search/ignore.h"
#include "platform/crypto/base64.h"
#include "platform/fs/real_location.h"
#include "platform/text/ascii.h"
#include "src/commands/resources/picked_file.h"
#include "src/services/storage.h"
#include "src/services/utf8_check.h"

using qm::crypto::base64_encode;

namespace qm::commands {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;

// Takes the expected by value so that the result can be moved out, not copied; the error text
// becomes the exception's message unchanged.
template <class T>
T value_or_throw(std::expected<T, std::string> v) {
  if (!v) throw CommandError(v.error());
  return std::move(*v);
}

std::string read_picked(const std::string& path) {
  auto bytes = read_picked_file(path);
  if (!bytes) throw CommandError("Failed to read file " + path + ": " + bytes.error());
  return std::move(*bytes);
}

// Lowers letters beyond ASCII too. ICU replaces malformed UTF-8 with U+FFFD, so the result serves
// as a sort key only and is never shown as the name.
std::string lower_unicode(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

// Units step by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
std::string size_text(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
}

// A depth-first walk whose recursive calls all add to one `files` list, so the cap holds for the
// whole tree. The policy, root and excludes are references and must outlive the walk.
struct Walk {
  const permission::PathPolicy& policy;
  const fs::path& root;
  const std::string& global_excludes;
  std::vector<std::string> files;

  // `rel`: the folder relative to the root ("" for the root); `chain`: the ignore rules of the
  // folders above it, which the search tools' walk reads the same way.
  void dir(const fs::path& folder, const std::string& rel, std::shared_ptr<const qm::tools::search::IgnoreDir> chain) {
    if (files.size() >= MENTION_CANDIDATES_MAX_FILES) return;
    // The chain is this call's own copy, so rules found in this folder reach its subfolders but
    // not its siblings.
    chain = qm::tools::search::ignore_dir_of_folder(std::move(chain), folder.string(), rel, global_excludes);
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The entries are read in full before any recursion, so the directory handle is closed by then
    // and deep trees do not pile up open handles. A read error just ends the loop, and the entries
    // read so far are used.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // With a fixed order the cap cuts off the same files on each run, whatever order the file
    // system returns.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      // Checked again for each entry, because a subfolder just walked may have filled the list.
      if (files.size() >= MENTION_CANDIDATES_MAX_FILES) return;
      std::string name = e.path().filename().string();
      if (name.starts_with(".")) continue;
      // Links are not followed: a link counts as neither folder nor regular file and is passed
      // over, so the walk cannot loop or leave the root through one.
      auto st = e.symlink_status(ec);
      if (ec) continue;
      bool is_dir = fs::is_directory(st);
      std::string child = rel.empty() ? name : rel + "/" + name;
      // An ignored folder is not entered, so a rule deeper down cannot bring back a file inside
      // it.
      if (chain && qm::tools::search::match_ignore_chain(chain.get(), child, name, is_dir) == qm::tools::search::IgnoreMatch::Ignore) continue;
      if (is_dir) dir(e.path(), child, chain);
      else if (fs::is_regular_file(st)) collect(e.path());
    }
  }

  void collect(const fs::path& path) {
    // A write-only match still allows reading, so such files stay in the list.
    if (auto m = permission::match_sensitive_category(policy, path); m && !m->write_only) return;
    fs::path rel = path.lexically_relative(root);
    std::string text = rel.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    // Paths are kept relative to the root: with root "/w", "/w/src/a.cpp" is stored as
    // "src/a.cpp".
    if (!text.empty() && !text.starts_with("..")) files.push_back(std::move(text));
  }
};

// The path policy's verdict on a folder to list, as written and where it really leads (as
// the policy's own classification gives it), with the real place found in one walk down the
// path: the policy's walk up from the end resolves every prefix anew, which costs the square
// of the number of components.
std::optional<permission::SensitivePathMatch> classify_for_listing(const std::string& path) {
  const permission::PathPolicy policy = permission::load_path_policy();
  std::error_code ec;
  fs::path absolute = fs::path(path).is_absolute() ? fs::path(path) : fs::absolute(path, ec);
  // `ec` can be set only when a relative path could not be made absolute; the path is then judged
  // as written.
  fs::path lexical = permission::normalize_path(ec ? fs::path(path) : absolute);
  auto written = permission::match_sensitive_category(policy, lexical);
  std::optional<permission::SensitivePathMatch> real;
  // The second check is needed only when links lead somewhere else, as the same path would give
  // the same verdict.
  if (auto place = fsys::real_location(lexical); place && *place != lexical)
    real = permission::match_sensitive_category(policy, *place);
  if (!written) return real;
  // Callers let write-only matches through, so a write-only verdict on the written path must not
  // hide a stricter one on the real place. Otherwise the written path's verdict wins.
  if (written->write_only && real && !real->write_only) return real;
  return written;
}

}  // namespace

std::string read_fetch_content(const std::string& storage_path) {
  return value_or_throw(services::read_storage_text(storage_path));
}

std::string read_file_content(const std::string& storage_path) {
  std::string lower = text::ascii_lower(storage_path);
  if (lower.ends_with(".pdf")) {
    // A stored PDF is read in place by the reader, never whole into memory.
    auto fd = value_or_throw(services::open_storage_file(storage_path));
    char head[5];
    // Both the name and the first five bytes must say PDF. A shorter file or another header falls
    // through to the plain text read below, but once the header matches, a failed extraction is an
    // error with no such fallback.
    if (::pread(fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head, "%PDF-", 5) == 0) {
      auto text = pdf_text_in_place(fd.get());
      if (!text) throw CommandError("Failed to extract PDF text: " + text.error());
      return std::move(*text);
    }
  }
  return value_or_throw(services::read_storage_text(storage_path));
}

std::string read_image_base64(const std::string& storage_path) {
  return base64_encode(value_or_throw(services::read_storage_bytes(storage_path)));
}

std::string read_text_file_from_path(const std::string& path) {
  std::string text = read_picked(path);
  // Bytes that are not UTF-8 are refused here with the path in the message; nlohmann's default
  // dump would throw on them later.
  if (auto ok = services::check_utf8(text); !ok) throw CommandError("Failed to read file " + path + ": " + ok.error());
  return text;
}

std::string read_file_as_base64(const std::string& path) { return base64_encode(read_picked(path)); }

std::uint64_t get_path_file_size(const std::string& path) {
  struct stat st{};
  // stat follows links, so this is the size of the target, unlike the lstat size in a folder
  // listing.
  if (::stat(path.c_str(), &st) != 0) throw CommandError("Failed to read file " + path + ": " + os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::string format_folder_listing(const std::string& path, std::vector<FolderEntry> entries) {
  if (entries.size() >= 2) {
    std::vector<std::size_t> order(entries.size());
    std::vector<std::string> lowered;
    // Indices are sorted instead of entries, so each name is lowered once and not at every
    // comparison.
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = i, lowered.push_back(lower_unicode(entries[i].name));
    // Folders come first, then names without regard to case; being stable, the sort keeps "README"
    // and "readme" in the order they arrived.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
      return lowered[a] < lowered[b];
    });
    std::vector<FolderEntry> sorted;
    for (auto i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
  }
  std::string lines;
  std::size_t taken = 0;
  for (const auto& e : entries) {
    std::string line = e.is_dir ? e.name + "/\n" : e.name + "  (" + size_text(e.size) + ")\n";
    // The listing ends at the first line that would break either limit, without trying shorter
    // ones after it, so what is shown is an unbroken start of the sorted list. The byte limit
    // covers these lines, not the heading.
    if (taken >= FOLDER_LISTING_MAX_ENTRIES || lines.size() + line.size() > FOLDER_LISTING_MAX_BYTES) break;
    lines += line;
    ++taken;
  }
  // The heading gives the full count, so with 5 entries and 3 shown it reads "5 entries (showing
  // the first 3; ...)".
  std::string note = taken == entries.size()
                         ? ""
                         : fmt::format(" (showing the first {}; use glob or bash `ls` on the folder for the rest)", taken);
  return "Folder: " + path + "\n" +
         "Attached by the user as a one-level listing. It is not the working directory and grants no extra access. "
         "Folders end with \"/\". Use glob or bash (ls, find) on this absolute path for deeper levels, and read for "
         "file contents.\n" +
         std::to_string(entries.size()) + " entries" + note + ":\n\n" + lines;
}

std::string list_folder_for_attachment(const std::string& path) {
  // The length is checked first, before the policy check walks the path and resolves its links.
  if (path.size() > LIST_FOLDER_MAX_PATH_BYTES)
    throw CommandError(fmt::format("Failed to list folder: the path is {} bytes long, more than the {} accepted",
                                   path.size(), LIST_FOLDER_MAX_PATH_BYTES));
  if (auto m = classify_for_listing(path); m && !m->write_only) throw CommandError(permission::format_read_blocked(*m));
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) throw CommandError("Failed to list folder " + path + ": " + os_error_text(ec.value()));
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // Failing to open the folder is an error, but a failure part-way keeps the entries already
    // read.
    if (ec) break;
    FolderEntry e;
    e.name = it->path().filename().string();
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    e.is_dir = fs::is_directory(st);
    struct stat raw{};
    // lstat matches the status above: a link to a folder is listed as a file with the link's own
    // size.
    if (::lstat(it->path().c_str(), &raw) == 0) e.size = static_cast<std::uint64_t>(raw.st_size);
    entries.push_back(std::move(e));
  }
  return format_folder_listing(path, std::move(entries));
}

std::vector<std::string> list_mention_candidates(const std::string& root) {
  permission::PathPolicy policy = permission::load_path_policy();
  if (auto m = permission::classify_sensitive_path(policy, root); m && !m->write_only)
    throw CommandError(permission::format_read_blocked(*m));
  fs::path top(root);
  std::error_code ec;
  // A missing root or one that is not a folder gives an empty list, not an error. This test
  // follows links, so the root itself may be one.
  if (!fs::is_directory(top, ec)) return {};
  const fs::path abs = fs::absolute(top, ec).lexically_normal();
  const std::string global = qm::tools::search::global_excludes_path();
  Walk walk{policy, abs, global, {}};
  walk.dir(abs, "", qm::tools::search::ignore_chain_above(abs.string(), global));
  // The walk sorts within folders, which differs from sorting whole paths: it yields "a/x" before
  // "a.txt", but "." sorts before "/", so "a.txt" comes first here.
  std::sort(walk.files.begin(), walk.files.end());
  return walk.files;
}

namespace ipc {

using nlohmann::ordered_json;

ordered_json read_fetch_content(commands::Call& call) {
  return commands::read_fetch_content(call.arg<std::string>("storagePath"));
}
ordered_json read_file_content(commands::Call& call) {
  return commands::read_file_content(call.arg<std::string>("storagePath"));
}
ordered_json read_image_base64(commands::Call& call) {
  return commands::read_image_base64(call.arg<std::string>("storagePath"));
}
ordered_json read_text_file_from_path(commands::Call& call) {
  return commands::read_text_file_from_path(call.arg<std::string>("path"));
}
ordered_json read_file_as_base64(commands::Call& call) {
  return commands::read_file_as_base64(call.arg<std::string>("path"));
}
ordered_json get_path_file_size(commands::Call& call) {
  return commands::get_path_file_size(call.arg<std::string>("path"));
}
ordered_json list_folder_for_attachment(commands::Call& call) {
  return commands::list_folder_for_attachment(call.arg<std::string>("path"));
}
ordered_json list_mention_candidates(commands::Call& call) {
  // Starting from an explicit array makes an empty result "[]"; a default JSON value would be
  // null.
  ordered_json out = ordered_json::array();
  for (auto& p : commands::list_mention_candidates(call.arg<std::string>("root"))) out.push_back(p);
  return out;
}

}  // namespace ipc
}  // namespace qm::commands
