#pragma once
// The fixed table of IPC commands: every name the interface may call, how it is dispatched,
// which part of the system owns its handler, and the handler once that part is built.

#include <span>
#include <string_view>

#include "src/commands/call.h"

namespace qm::router {

enum class Dispatch {
  Sync,    // answered on the delivering thread before the router returns
  Arm,     // moved into a task on the command executor by its arm
  Router,  // task started by the router itself (same behaviour as Arm for the caller)
};

// A handler reads its own arguments from the call and returns the success value; it throws
// commands::CommandError (or any std::exception, whose what() becomes the error text) on failure.
using HandlerFn = nlohmann::ordered_json (*)(commands::Call&);

struct CommandEntry {
  std::string_view name;
  Dispatch dispatch;
  std::string_view owner;      // the part of the system the handler belongs to
  HandlerFn handler;           // null: the owning part is not built yet
};

// Sorted by name; exact, case-sensitive lookup. Null when the name is not a command.
const CommandEntry* find_command(std::string_view name);
std::span<const CommandEntry> command_table();

}  // namespace qm::router
