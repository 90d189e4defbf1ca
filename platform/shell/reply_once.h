#pragma once
// Wraps a bridge's answer function so that a command gets exactly one answer: a second call is
// ignored, and a handler that drops its Reply without calling it still answers with an error
// instead of leaving the page waiting for ever.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/shell/ipc.h"

namespace qm::shell {

inline ipc::Reply reply_once(ipc::Reply deliver, std::string command) {
  struct State {
    ipc::Reply deliver;
    std::string command;
    std::atomic<bool> done{false};
    ~State() {
      if (!done.exchange(true)) {
        deliver(ipc::Response{false, "\"Command " + command + " ended without an answer\""});
      }
    }
  };
  auto state = std::make_shared<State>();
  state->deliver = std::move(deliver);
  state->command = std::move(command);
  return [state](ipc::Response r) {
    if (!state->done.exchange(true)) state->deliver(std::move(r));
  };
}

}  // namespace qm::shell
