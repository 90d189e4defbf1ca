#pragma once
// The database steps of the start-up that belong to the database layer: opening and preparing
// both databases, the sweep of leftover translation scratch conversations and the
// re-encryption of stored secrets. The set-up hook runs them in order; the hook ends the
// process (exit status kFatalExitCode) when a fatal step throws StartupFatal.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/db/core/init.h"

namespace qm::db {

// A fatal start-up step: what() is the full report line ("FATAL: Failed to ...: <error>").
class StartupFatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  int exit_code() const noexcept { return kFatalExitCode; }
};

// "<step text>: <error>", the report of a fatal step.
std::string fatal_report(std::string_view step_text, const std::exception& error);

// Step 1: init_database; logs "Database initialized successfully"; throws StartupFatal with
// "FATAL: Failed to initialize database: <error>".
DbPools start_databases(const std::string& main_path);

// The reserved title of translation scratch conversations.
inline constexpr std::string_view kTranslationScratchTitle = "__translation__";

// Soft-deletes every live conversation titled "__translation__"; returns how many were found.
std::uint64_t sweep_translation_scratch(Pool& main);
// Soft-deletes one conversation with its messages, their children, its settings and its
// participants, and removes its full-text rows.
void soft_delete_conversation(Pool& main, const std::string& conversation_id);

// Step 4: the sweep, logged; a failure is a warning and the start goes on.
void run_translation_sweep_step(Pool& main);
// Step 5: the re-encryption pass, logged; a failure is a warning and the start goes on.
void run_key_repair_step(Pool& main);

}  // namespace qm::db
