/*
 * Keeps the sync settings as one JSON file and reads it afresh on each call, with no copy held in
 * memory. The public load, save and update take the mutex and then use the unlocked helpers; the
 * pass helpers go through the update, so they change what the disk holds at that moment. Text that
 * cannot be read or parsed counts as default settings, so the next update that saves writes a
 * complete file based on them. Saves end in write_file_replacing, which takes no lock itself.
 */
#include "src/sync/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"
#include "platform/log/log.h"
#include "src/sync/paths.h"

namespace qm::sync {

namespace fs = std::filesystem;

namespace {

// Lets the strict JSON reader fill a SyncSettings. A new setting needs a line here and one in
// serialize_sync_settings, or its value is lost on the next load.
struct SettingsRecord {
  static constexpr std::string_view json_name = "SyncSettings";
  SyncSettings value;
  static SettingsRecord read_json(json::Record& r) {
    SettingsRecord out;
    SyncSettings& s = out.value;
    s.enabled = r.or_default<bool>("enabled", false);
    s.onboarded = r.or_default<bool>("onboarded", false);
    s.declined_count = r.or_default<std::uint32_t>("declined_count", 0);
    s.needs_unlock = r.or_default<bool>("needs_unlock", false);
    s.last_pass_error = r.or_default<std::optional<std::string>>("last_pass_error", std::nullopt);
    s.unlock_attempts = r.or_default<std::uint32_t>("unlock_attempts", 0);
    s.unlock_window_start = r.or_default<std::int64_t>("unlock_window_start", 0);
    return out;
  }
};

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

SyncSettings load_unlocked(const fs::path& dir) {
  auto text = read_whole(settings_path(dir));
  if (!text) return {};
  return parse_sync_settings(*text).value_or(SyncSettings{});
}

std::expected<void, std::string> save_unlocked(const fs::path& dir, const SyncSettings& s) {
  return write_file_replacing(settings_path(dir), serialize_sync_settings(s));
}

// The error's own text without its cause (the operating system's message).
std::string plain_save_error(const fs::path& dir) { return "write " + settings_path(dir).string(); }

// Cuts only before a UTF-8 lead byte, so no character is split. With max_chars 2, "aéb" (61 C3 A9
// 62) counts 61 and C3, passes over the continuation byte A9 and stops at index 3, giving "aé".
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && chars++ == max_chars) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace

void clear_sync_pass_error(const fs::path& app_data_dir) {
  auto r = update_sync_settings(app_data_dir, [](SyncSettings& s) {
    if (!s.last_pass_error) return false;
    s.last_pass_error.reset();
    return true;
  });
  if (!r) log::warn(kSyncStateLogTarget, "Failed to clear sync pass error: {}", plain_save_error(app_data_dir));
}

void record_sync_pass_error(const fs::path& app_data_dir, std::string_view message) {
  const std::string stored = first_chars(message, kMaxPassErrorChars);
  auto r = update_sync_settings(app_data_dir, [&](SyncSettings& s) {
    s.last_pass_error = stored;
    return true;
  });
  if (!r) log::warn(kSyncStateLogTarget, "Failed to record sync pass error: {}", plain_save_error(app_data_dir));
}

void set_needs_unlock_latch(const fs::path& app_data_dir) {
  std::error_code ec;
  // The removal does not wait on the save below, so it is attempted even when the latch cannot be
  // written.
  fs::remove(key_state_path(app_data_dir), ec);
  auto r = update_sync_settings(app_data_dir, [](SyncSettings& s) {
    s.needs_unlock = true;
    return true;
  });
  if (!r) log::warn(kSyncStateLogTarget, "Failed to persist the needs-unlock latch: {}", r.error());
}

std::string serialize_sync_settings(const SyncSettings& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  // The replace handler turns invalid UTF-8 in an error text into U+FFFD; the default handler
  // would throw out of the save.
  std::string err = s.last_pass_error
                        ? nlohmann::json(*s.last_pass_error).dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace)
                        : "null";
  std::ostringstream o;
  o << "{\n"
    << "  \"enabled\": " << b(s.enabled) << ",\n"
    << "  \"onboarded\": " << b(s.onboarded) << ",\n"
    << "  \"declined_count\": " << s.declined_count << ",\n"
    << "  \"needs_unlock\": " << b(s.needs_unlock) << ",\n"
    << "  \"last_pass_error\": " << err << ",\n"
    << "  \"unlock_attempts\": " << s.unlock_attempts << ",\n"
    << "  \"unlock_window_start\": " << s.unlock_window_start << "\n"
    << "}";
  return o.str();
}

std::optional<SyncSettings> parse_sync_settings(std::string_view text) {
  // The file is an object; the strict reader would also take the array form of a record.
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  try {
    return json::read_text<SettingsRecord>(text).value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::mutex& sync_settings_mutex() {
  static std::mutex mu;
  return mu;
}

SyncSettings load_sync_settings(const fs::path& app_data_dir) {
  std::lock_guard lock(sync_settings_mutex());
  return load_unlocked(app_data_dir);
}

std::expected<void, std::string> save_sync_settings(const fs::path& app_data_dir, const SyncSettings& s) {
  std::lock_guard lock(sync_settings_mutex());
  return save_unlocked(app_data_dir, s);
}

// The mutex is not recursive and stays held while change runs, so change must not call load, save
// or update itself.
std::expected<SyncSettings, std::string> update_sync_settings(const fs::path& app_data_dir,
                                                              const std::function<bool(SyncSettings&)>& change) {
  std::lock_guard lock(sync_settings_mutex());
  SyncSettings s = load_unlocked(app_data_dir);
  // The caller still gets s as change left it, though the file was not touched.
  if (!change(s)) return s;
  if (auto saved = save_unlocked(app_data_dir, s); !saved) return std::unexpected(saved.error());
  return s;
}

std::expected<void, std::string> write_file_replacing(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string fail = "write " + target.string() + ": ";
  fs::path tmp = target;
  // Process id and counter keep concurrent writers apart: the first call in process 812 uses the
  // suffix ".tmp-812-0". Staying in the target's folder keeps the rename within one file system.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fail + os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(fail + os_error(err));
    }
    // A write may take fewer bytes than asked: if 120 of 200 go out, the next round sends the
    // remaining 80 from offset 120.
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename gives it the target's name. The first error wins, so
  // close's errno counts only when fsync succeeded.
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(fail + os_error(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fail + os_error(err));
  }
  return {};
}

}  // namespace qm::sync
