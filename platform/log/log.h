#pragma once
// The one logging front every layer writes through: a record is a level, a target (the writing
// module's path, for example "quillmere_desktop_lib::logger") and a message.
//
//   qm::log::info(target, "Database path: {}", path);
//
// This layer only formats and forwards. The application installs the sink (filter, console,
// daily file) when its logger starts. Records of level info and above written before any sink
// exists are kept (the first few hundred) and handed to the sink by replay_early_records, so
// that what the program says before its logger starts is not lost. Every record has the
// process's known secrets (platform/secrets/registry.h) redacted before any sink sees it.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace qm::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Where records go. The functions must be callable from any thread and must not throw.
struct Sink {
  bool (*enabled)(Level level, std::string_view target) noexcept;
  void (*emit)(Level level, std::string_view target, std::string_view message) noexcept;
  // Several records of one level and target at once, in order (see write_lines); null when
  // the sink takes them one by one through `emit`.
  void (*emit_lines)(Level level, std::string_view target, std::span<const std::string_view> messages) noexcept;
};

// Installs the process's sink and returns the one it replaces (null when none was installed).
// The object must outlive every record written while it is installed.
const Sink* install_sink(const Sink* sink) noexcept;

// Hands the records kept from before the first sink to the installed sink (through its filter)
// and forgets them. Called once by the program after it installs its pipeline.
void replay_early_records() noexcept;

// True when a record of this level and target passes the installed sink's filter. Without a
// sink, records of level info and above pass (to be kept for the replay).
bool enabled(Level level, std::string_view target) noexcept;

// Hands one record to the sink. Never throws.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// Hands several records of one level and target that belong together (a command's arguments,
// one per record) to the sink at once: the same records in the same order as writing each
// with `write`, which a sink may put out with one system call per output instead of one per
// record. Nothing is held back: every record is out when this returns. Never throws.
void write_lines(Level level, std::string_view target, std::span<const std::string> messages) noexcept;

namespace detail {
// `write` without the filter check, for callers that have just made it.
void emit(Level level, std::string_view target, std::string_view message) noexcept;
}  // namespace detail

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  std::string message;
  try {
    message = fmt::format(f, std::forward<Args>(args)...);
  } catch (...) {
    return;
  }
  detail::emit(level, target, message);
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}

}  // namespace qm::log
