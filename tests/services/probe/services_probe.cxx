// A small program that drives the process-wide core services (logger, key store, master key)
// from its command line, one operation after another, and reports each outcome on standard
// error as "probe: ..." lines. The core tests run it as a child process, because these
// services are set up once per process.
//
//   services_probe init <folder> level <text> log <level> <target> <message> ...
//   services_probe init <folder> lines <level> <target> <count> <message>...

#include <csignal>
#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "src/services/keychain.h"
#include "src/services/log_files.h"
#include "src/services/log_settings.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"
#include "platform/crypto/base64.h"

namespace {

void report(const std::string& line) { std::fprintf(stderr, "probe: %s\n", line.c_str()); }

template <class E>
void report_result(const char* op, const E& r) {
  if (r)
    report(std::string(op) + " ok");
  else
    report(std::string(op) + " err: " + r.error());
}

qm::log::Level level_of(std::string_view s) {
  if (s == "trace") return qm::log::Level::Trace;
  if (s == "debug") return qm::log::Level::Debug;
  if (s == "info") return qm::log::Level::Info;
  if (s == "warn") return qm::log::Level::Warn;
  return qm::log::Level::Error;
}

void report_read(const char* op, const std::expected<std::optional<std::string>, std::string>& r) {
  if (!r)
    report(std::string(op) + " err: " + r.error());
  else if (!*r)
    report(std::string(op) + " none");
  else
    report(std::string(op) + " value " + **r);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  size_t i = 0;
  auto next = [&]() -> std::string {
    if (i >= a.size()) {
      report("missing argument");
      std::exit(2);
    }
    return a[i++];
  };
  while (i < a.size()) {
    std::string op = next();
    if (op == "init") {
      report_result("init", qm::log::init_logger(next()));
    } else if (op == "level") {
      report_result("level", qm::log::apply_log_level(next()));
    } else if (op == "log") {
      auto level = level_of(next());
      std::string target = next();
      std::string message = next();
      qm::log::log(level, target, "{}", message);
    } else if (op == "lines") {
      // Several records handed over together: lines <level> <target> <count> <message>...
      auto level = level_of(next());
      std::string target = next();
      std::vector<std::string> messages(static_cast<std::size_t>(std::stoi(next())));
      for (auto& m : messages) m = next();
      qm::log::write_lines(level, target, messages);
    } else if (op == "killed") {
      // Ends at once, as a crash or a kill does: no exit handler and no destructor runs.
      ::raise(SIGKILL);
    } else if (op == "spdlog") {
      // A record through spdlog's own default logger, as code that does not use qm::log writes.
      auto level = level_of(next());
      std::string message = next();
      if (level == qm::log::Level::Debug) spdlog::debug("{}", message);
      else if (level == qm::log::Level::Info) spdlog::info("{}", message);
      else if (level == qm::log::Level::Warn) spdlog::warn("{}", message);
      else spdlog::error("{}", message);
    } else if (op == "threads") {
      // `threads` writers log `count` records each at once.
      int threads = std::stoi(next());
      int count = std::stoi(next());
      std::vector<std::thread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, count] {
          for (int n = 0; n < count; ++n) qm::log::info("probe", "writer {} record {}", t, n);
        });
      }
      for (auto& w : writers) w.join();
    } else if (op == "trim-while-logging") {
      // Logs `count` numbered records on a second thread while this one trims the folder.
      std::string folder = next();
      int count = std::stoi(next());
      std::atomic<bool> started{false};
      std::thread writer([&] {
        for (int n = 0; n < count; ++n) {
          qm::log::info("probe", "record {:06}", n);
          if (n == count / 4) started = true;
        }
      });
      while (!started) std::this_thread::yield();
      auto freed = qm::services::trim_oversized_log_files(folder);
      writer.join();
      if (freed)
        report("trim ok " + std::to_string(*freed));
      else
        report("trim err: " + freed.error());
    } else if (op == "stored-level" || op == "stored-cap") {
      // A settings table answering every key the same way: "value X", "none" or "error X".
      std::string mode = next();
      std::string text = mode == "none" ? "" : next();
      qm::services::SettingReader reader =
          [&](std::string_view) -> std::expected<std::optional<std::string>, std::string> {
        if (mode == "error") return std::unexpected(text);
        if (mode == "none") return std::nullopt;
        return text;
      };
      if (op == "stored-level")
        qm::services::apply_stored_log_level(reader);
      else
        qm::services::apply_stored_log_cap(reader, next());
    } else if (op == "store") {
      std::string name = next();
      report_result("store", qm::services::store_keychain_secret(name, next()));
    } else if (op == "read") {
      report_read("read", qm::services::read_keychain_secret(next()));
    } else if (op == "raw-read") {
      // Straight from the OS store, past this process's cache.
      auto backend = qm::services::make_secret_service_backend();
      report_read("raw-read", backend->get(qm::services::kKeychainService, next()));
    } else if (op == "delete") {
      report_result("delete", qm::services::delete_keychain_secret(next()));
    } else if (op == "init-key") {
      qm::services::init_encryption_key();
      report("init-key done");
    } else if (op == "available") {
      report(std::string("available ") + (qm::services::is_keychain_available() ? "true" : "false"));
    } else if (op == "key") {
      auto key = qm::services::get_encryption_key();
      report(key ? "key " + qm::crypto::base64_encode(qm::crypto::ByteView(*key))
                 : "key err: " + key.error());
    } else if (op == "encrypt") {
      std::string plain = next();
      auto sealed = qm::services::encrypt_secret(plain);
      if (!sealed) {
        report("encrypt err: " + sealed.error());
      } else {
        std::ofstream(next()) << *sealed;
        report("encrypt ok");
      }
    } else if (op == "decrypt") {
      std::ifstream in(next());
      std::stringstream text;
      text << in.rdbuf();
      auto plain = qm::services::decrypt_secret(text.str());
      report(plain ? "decrypt value " + *plain : "decrypt err: " + plain.error());
    } else {
      report("unknown operation " + op);
      return 2;
    }
  }
  return 0;
}
