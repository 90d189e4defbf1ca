#pragma once
// A real program of the sync tests, on a profile of its own whose HOME links "Library/Mobile
// Documents" to a shared cloud folder, as a user points the container at a cloud drive; with
// the few writes and reads the tests make of it.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "agent-core/sync_crypto/keys.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::library_test {

// The cloud folder the devices' links point at, with the program's container in it.
struct SharedCloud {
  qm::test::TempFolder root;
  std::filesystem::path cloud = root.mkdir("cloud");
  std::filesystem::path container = root.mkdir("cloud/iCloud~app~quillmere");
  explicit SharedCloud(std::string_view prefix) : root(prefix) {}
  std::filesystem::path artifact() const { return container / "snapshot.db.enc"; }
  std::filesystem::path blob(const std::string& hash) const { return container / "blobs" / hash; }
};

struct ProgramDevice {
  Bridge b;
  explicit ProgramDevice(const std::filesystem::path& cloud, std::map<std::string, std::string> env = {})
      : b(std::move(env)) {
    const std::filesystem::path lib = b.app_data().parent_path().parent_path() / "home" / "Library";
    std::filesystem::create_directories(lib);
    std::filesystem::create_directory_symlink(cloud, lib / "Mobile Documents");
  }
  json sync_now() { return b.ok("sync_now"); }
  std::string add_conversation(const std::string& title) {
    return b.ok("create_conversation", {{"req", {{"title", title}}}})["id"].get<std::string>();
  }
  void add_message(const std::string& conversation, const std::string& content) {
    b.ok("create_message", {{"req", {{"conversation_id", conversation}, {"sender_type", "user"}, {"content", content}}}});
  }
  std::set<std::string> titles() {
    std::set<std::string> out;
    for (const auto& c : b.ok("list_conversations")) out.insert(c["title"].get<std::string>());
    return out;
  }
  bool has_title(const std::string& title) { return titles().count(title) > 0; }
  std::set<std::string> messages(const std::string& conversation) {
    std::set<std::string> out;
    for (const auto& m : b.ok("list_messages_by_conversation", {{"conversationId", conversation}}))
      out.insert(m["content"].get<std::string>());
    return out;
  }
  // A message carrying one attachment stored in this device's attachments folder; gives the
  // file's content hash.
  std::string attach(const std::string& conversation, const std::string& name, const std::string& bytes) {
    const std::string hash = sync_crypto::content_hash(std::string_view(bytes));
    const std::filesystem::path files = b.app_data() / "attachments" / "files";
    std::filesystem::create_directories(files);
    std::ofstream(files / name, std::ios::binary) << bytes;
    const char* at = "2026-01-02T00:00:00+00:00";
    auto& db = b.db();
    db.execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
               "VALUES (?1 || '-m', ?2, 'user', 'see attached', ?3, ?3)", name, conversation, at);
    db.execute("INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
               "VALUES (?1 || '-f', ?1, ?2, 'text/plain', ?3, ?4, ?5, ?5)",
               name, static_cast<std::int64_t>(bytes.size()), "files/" + name, hash, at);
    db.execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
               "VALUES (?1 || '-a', ?1 || '-m', 'file', ?1 || '-f', ?2)", name, at);
    return hash;
  }

  // Whether a pass that a sync command started in the background (after an onboarding, an
  // unlock or a join) is still running: each runs on a thread of its own, named after it.
  bool background_pass_running() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(b.program().pid()) + "/task", ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string name;
      std::getline(std::ifstream(it->path() / "comm"), name);  // a thread that just ended reads ""
      if (name.starts_with("qm-sync-post-")) return true;
    }
    return false;
  }
  // Waits (up to a minute) until none is.
  bool wait_for_background_passes() {
    return qm::test::wait_until([&] { return !background_pass_running(); }, std::chrono::seconds(60),
                                std::chrono::milliseconds(20));
  }
};

// The device's program stopped for the guard's life, as a machine that sleeps: it runs nothing
// meanwhile, and its timers are late when it wakes. The constructor returns once every thread
// of the program has stopped.
class Asleep {
 public:
  explicit Asleep(ProgramDevice& d) : pid_(d.b.program().pid()) {
    ::kill(pid_, SIGSTOP);
    qm::test::wait_until([&] { return all_stopped(); }, std::chrono::seconds(10), std::chrono::milliseconds(1));
  }
  ~Asleep() { ::kill(pid_, SIGCONT); }
  Asleep(const Asleep&) = delete;
  Asleep& operator=(const Asleep&) = delete;

 private:
  // Every thread's state (the field after the parenthesised name in its stat line) is "T".
  bool all_stopped() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string stat;
      std::getline(std::ifstream(it->path() / "stat"), stat);
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'T') return false;
    }
    return !ec;
  }
  pid_t pid_;
};

// Waits until nobody has rewritten the container's artifact for `quiet` (the passes that the
// set-up commands start in the background, and the publications that end them, are over);
// gives up after a minute.
inline void wait_until_quiet(const std::filesystem::path& artifact,
                             std::chrono::milliseconds quiet = std::chrono::seconds(3)) {
  std::error_code ec;
  auto last = std::filesystem::last_write_time(artifact, ec);
  auto since = std::chrono::steady_clock::now();
  const auto give_up = since + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto now = std::filesystem::last_write_time(artifact, ec);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return;
    }
  }
}

}  // namespace qm::library_test
