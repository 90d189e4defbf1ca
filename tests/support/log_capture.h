#pragma once
// Records every log line written while it lives, at every level and target, in place of the
// process's sink (which it puts back when it goes). One capture at a time per process.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.h"

namespace qm::test {

class LogCapture {
 public:
  struct Line {
    qm::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    std::lock_guard lock(mu());
    current() = this;
    previous_ = qm::log::install_sink(&kSink);
  }
  ~LogCapture() {
    qm::log::install_sink(previous_);
    std::lock_guard lock(mu());
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written since the last call.
  std::vector<Line> take() {
    std::lock_guard lock(mu());
    return std::exchange(lines_, {});
  }
  // The messages written since the last call.
  std::vector<std::string> take_messages() {
    std::vector<std::string> out;
    for (auto& l : take()) out.push_back(std::move(l.message));
    return out;
  }
  // Every message so far, one per line, without taking them.
  std::string text() {
    std::lock_guard lock(mu());
    std::string out;
    for (const auto& l : lines_) out += l.message + "\n";
    return out;
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& current() {
    static LogCapture* c = nullptr;
    return c;
  }
  static bool enabled(qm::log::Level, std::string_view) noexcept { return true; }
  static void emit(qm::log::Level level, std::string_view target, std::string_view message) noexcept {
    try {
      std::lock_guard lock(mu());
      if (LogCapture* c = current()) c->lines_.push_back({level, std::string(target), std::string(message)});
    } catch (...) {
    }
  }
  static constexpr qm::log::Sink kSink{&LogCapture::enabled, &LogCapture::emit, nullptr};

  const qm::log::Sink* previous_ = nullptr;
  std::vector<Line> lines_;
};

}  // namespace qm::test
