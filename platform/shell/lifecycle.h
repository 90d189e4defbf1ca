#pragma once
// Process-level pieces both bridges share: turning SIGINT/SIGTERM into an orderly exit request
// (so the exit handler runs as on a window close), and re-executing the program for a restart.

#include <functional>
#include <string>
#include <vector>

namespace qm::shell {

// Installs handlers for SIGINT and SIGTERM once per process; each signal then calls the most
// recently installed `on_signal` on a watcher job of the application's group (not inside the
// signal handler). Once exit cancels that group, both signals have their usual meaning again.
void on_exit_signals(std::function<void()> on_signal);

// Drops the callback: a later SIGINT/SIGTERM ends the process as usual.
void clear_exit_signals();

// Replaces the process image with /proc/self/exe and `argv`. Returns only when exec fails.
void reexec_self(const std::vector<std::string>& argv);

}  // namespace qm::shell
