#pragma once
// A page rendered by a hidden window of the desktop program, its HTML brought back over the
// "quillmere-wvf" back channel.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/shell/shell.h"
#include "platform/shell/wvf_deliveries.h"

namespace qm::shell {

// Opens a hidden window of `shell` on `url`, whose every connection goes through the HTTP
// proxy `proxy`, waits for its delivery through `board` (a fresh token for this fetch), and
// closes the window again. Fails with a text when `shell` is not a
// window, the load fails, the body is refused, `timeout` passes or `stopped` turns true (it is
// asked a few times a second). Call from a worker thread, never the shell's main thread.
std::expected<std::string, std::string> render_in_hidden_window(Shell& shell, WvfDeliveries& board,
                                                                const std::string& url, const std::string& proxy,
                                                                std::chrono::milliseconds timeout,
                                                                const std::function<bool()>& stopped);

}  // namespace qm::shell
