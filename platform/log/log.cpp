#include "platform/log/log.h"

#include "platform/secrets/registry.h"
#include "platform/secrets/redact.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qm::log {

namespace {

std::atomic<const Sink*> g_sink{nullptr};

// Records written before any sink existed, kept until the program's pipeline replays them.
struct EarlyRecord {
  Level level;
  std::string target;
  std::string message;
};
constexpr std::size_t kMaxEarlyRecords = 256;
std::atomic<bool> g_keeping{true};  // false once replayed: later sink-less records are dropped
std::mutex g_early_mu;
std::vector<EarlyRecord>& early_records() {
  static std::vector<EarlyRecord> records;
  return records;
}

void keep_early(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    std::lock_guard lock(g_early_mu);
    auto& records = early_records();
    if (records.size() < kMaxEarlyRecords) records.push_back({level, std::string(target), std::string(message)});
  } catch (...) {
  }
}

}  // namespace

const Sink* install_sink(const Sink* sink) noexcept { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void replay_early_records() noexcept {
  std::vector<EarlyRecord> records;
  {
    std::lock_guard lock(g_early_mu);
    g_keeping.store(false, std::memory_order_relaxed);
    records.swap(early_records());
  }
  for (const auto& r : records) write(r.level, r.target, r.message);
}

bool enabled(Level level, std::string_view target) noexcept {
  if (level == Level::Off) return false;
  const Sink* s = g_sink.load(std::memory_order_acquire);
  if (!s) return level >= Level::Info && g_keeping.load(std::memory_order_relaxed);
  return s->enabled(level, target);
}

namespace {

// Whether a record may show something that shown() takes out.
bool needs_redaction(std::string_view message) noexcept {
  return has_secrets() || message.find("://") != std::string_view::npos || message.find('@') != std::string_view::npos;
}

// The record without the secrets the process knows, and with every address in it shown as
// addresses are shown in error texts (no user-info, no secret parameter values): a request's
// arguments, a base URL or a proxy setting logged as they are would otherwise carry them.
std::string shown(std::string_view message) { return net::redact_text(message); }

}  // namespace

void detail::emit(Level level, std::string_view target, std::string_view message) noexcept {
  // No record leaves this front with a secret the process knows: a provider's error that
  // echoes a key reaches neither the console nor the file with it. A record that cannot be
  // redacted (out of memory) is dropped rather than written as it is.
  std::string redacted;
  if (needs_redaction(message)) {
    try {
      redacted = shown(message);
    } catch (...) {
      return;
    }
    message = redacted;
  }
  if (const Sink* s = g_sink.load(std::memory_order_acquire)) {
    s->emit(level, target, message);
  } else if (g_keeping.load(std::memory_order_relaxed)) {
    keep_early(level, target, message);
  }
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (enabled(level, target)) detail::emit(level, target, message);
}

void write_lines(Level level, std::string_view target, std::span<const std::string> messages) noexcept {
  if (messages.empty() || !enabled(level, target)) return;
  const Sink* s = g_sink.load(std::memory_order_acquire);
  if (!s || !s->emit_lines) {
    for (const auto& m : messages) detail::emit(level, target, m);
    return;
  }
  // Redacted as one record each (see detail::emit); a record that cannot be is dropped.
  try {
    std::vector<std::string> redacted;
    std::vector<std::string_view> views;
    views.reserve(messages.size());
    redacted.reserve(messages.size());
    for (const auto& m : messages) {
      if (!needs_redaction(m)) {
        views.push_back(m);
        continue;
      }
      try {
        redacted.push_back(shown(m));
        views.push_back(redacted.back());
      } catch (...) {
      }
    }
    s->emit_lines(level, target, views);
  } catch (...) {
    // Out of memory for the list: one by one, as `write` would.
    for (const auto& m : messages) detail::emit(level, target, m);
  }
}

}  // namespace qm::log
