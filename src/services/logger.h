#pragma once
// The process-wide logging pipeline: a replaceable level filter, a console output on standard
// output and a daily file in the logs folder. Every module writes records through the front in
// platform/log (qm::log::info and its siblings, re-exported here); init_logger installs this
// pipeline as that front's sink.
//
//   qm::log::info(qm::log::kAppTarget, "Database path: {}", path);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/log/log.h"

namespace qm::log {

// Targets used by the application's own code.
inline constexpr std::string_view kAppTarget = "quillmere_desktop_lib";
inline constexpr std::string_view kLoggerTarget = "quillmere_desktop_lib::logger";
inline constexpr std::string_view kLogsCommandsTarget = "quillmere_desktop_lib::commands::logs";
inline constexpr std::string_view kKeychainTarget = "quillmere_desktop_lib::keychain";
inline constexpr std::string_view kCryptoTarget = "quillmere_desktop_lib::crypto";
inline constexpr std::string_view kStorageTarget = "quillmere_desktop_lib::storage";

// The prefix of the back end's daily files ("quillmere-backend.YYYY-MM-DD").
inline constexpr std::string_view kBackendLogPrefix = "quillmere-backend";

// Sends the console records to standard error instead of standard output. Called before
// init_logger by the headless program, whose standard output carries only its URL line.
void set_console_to_stderr(bool to_stderr);

// Starts the pipeline once per process. Creates `folder` (and parents) first; a second call
// fails with "Logger already initialized" and leaves the first pipeline in force.
std::expected<void, std::string> init_logger(const std::filesystem::path& folder);

// Replaces the whole filter with one bare level: exactly "trace", "debug", "info", "warn" or
// "error". Errors: "Invalid log level: {}", "Logger not initialized".
std::expected<void, std::string> apply_log_level(std::string_view level);

// Returns once every record written before the call is in the back end's daily file (the file
// is written beside the callers). Without a pipeline it does nothing.
void flush();

// Runs `fn` while no record can be appended to the back end's daily file, so that a file
// operation (the oversized trim) cannot lose records written meanwhile. Without a pipeline it
// just runs `fn`. `fn` must not log: records wait for the pause to end.
void with_file_writes_paused(void (*fn)(void*), void* arg);

template <class F>
void with_file_writes_paused(F&& fn) {
  with_file_writes_paused([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                          static_cast<void*>(&fn));
}

}  // namespace qm::log
