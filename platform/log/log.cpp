#include "platform/log/log.h"

#include <atomic>

namespace qm::log {

namespace {
std::atomic<const Sink*> g_sink{nullptr};
}  // namespace

const Sink* install_sink(const Sink* sink) noexcept { return g_sink.exchange(sink, std::memory_order_acq_rel); }

bool enabled(Level level, std::string_view target) noexcept {
  const Sink* s = g_sink.load(std::memory_order_acquire);
  if (!s || level == Level::Off) return false;
  return s->enabled(level, target);
}

void detail::emit(Level level, std::string_view target, std::string_view message) noexcept {
  if (const Sink* s = g_sink.load(std::memory_order_acquire)) s->emit(level, target, message);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (enabled(level, target)) detail::emit(level, target, message);
}

}  // namespace qm::log
