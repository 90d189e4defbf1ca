#pragma once
// Waiting for a condition that another thread or process brings about: checked again every
// `step` until it holds or `limit` has passed, so a test neither sleeps a guessed time nor
// hangs when the condition never comes.

#include <chrono>
#include <functional>

namespace qm::test {

// True as soon as `done()` is; false when `limit` passed first (`done` is checked once more at
// the end).
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5));

}  // namespace qm::test
