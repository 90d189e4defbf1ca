#include "platform/shell/wvf_window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/shell/window_module.h"

namespace qm::shell {
namespace {

std::atomic<std::uint64_t> next_hidden_id{1};

// What a failed load reports; the main thread writes it, the waiting thread reads it.
struct LoadFailure {
  std::mutex mutex;
  std::optional<std::string> cause;
};

}  // namespace

std::expected<std::string, std::string> render_in_hidden_window(Shell& shell, WvfDeliveries& board,
                                                                const std::string& url, const std::string& proxy,
                                                                std::chrono::milliseconds timeout,
                                                                const std::function<bool()>& stopped) {
  if (shell.headless() || !window_module_loaded())
    return std::unexpected(std::string("The hidden window fetch method is not available without the desktop window"));
  const WindowModule& module = window_module();
  auto waiting = board.expect();
  auto failure = std::make_shared<LoadFailure>();
  const std::uint64_t id = next_hidden_id.fetch_add(1);
  module.open_hidden_view(shell, id, url, WvfDeliveries::address(waiting->token()), proxy, [failure](std::string cause) {
    std::lock_guard lock(failure->mutex);
    failure->cause = std::move(cause);
  });
  std::expected<std::string, std::string> result =
      std::unexpected("the hidden window gave no page within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr std::chrono::milliseconds kStep{100};  // how often a stop and a failed load are noticed
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    if (stopped && stopped()) {
      result = std::unexpected(std::string("the fetch was stopped"));
      break;
    }
    if (auto body = waiting->wait(std::min(left, kStep))) {
      result = std::move(*body);
      break;
    }
    if (waiting->refused()) {
      result = std::unexpected(std::string("the hidden window's page was over the 20 MiB limit"));
      break;
    }
    std::lock_guard lock(failure->mutex);
    if (failure->cause) {
      result = std::unexpected(*failure->cause);
      break;
    }
  }
  module.close_hidden_view(shell, id);
  return result;
}

}  // namespace qm::shell
