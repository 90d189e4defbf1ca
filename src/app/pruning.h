#pragma once
// Age-based removal of spilled tool outputs and file-history turns, run once per start as
// jobs of their own, and removal of one conversation's spilled outputs. Never fails: every
// file-system error is skipped.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qm::app {

using Clock = std::filesystem::file_time_type::clock;

inline constexpr std::chrono::seconds kToolOutputMaxAge{604800};   // 7 days
inline constexpr std::chrono::seconds kFileHistoryMaxAge{2592000};  // 30 days

// Removes old files one level down (root/<conversation>/<file>), then each emptied
// conversation folder. Returns the number of files removed.
std::size_t prune_old_entries(const std::filesystem::path& root, std::chrono::seconds max_age,
                              Clock::time_point now);

// Removes whole turn folders (root/<conversation>/<turn>/) whose "index.jsonl" is old, then
// each emptied conversation folder. Returns the number of turn folders removed.
std::size_t prune_file_history(const std::filesystem::path& root, std::chrono::seconds max_age,
                               Clock::time_point now);

// Removes tool-outputs/<conversation_id> with its contents; ids that are not one plain path
// component remove nothing.
void remove_conversation_tool_outputs(const std::filesystem::path& tool_outputs_dir,
                                      std::string_view conversation_id);

// The start-up passes: one job each in the application's group, logging a count above 0.
void spawn_tool_output_pruning(const std::filesystem::path& tool_outputs_dir);
void spawn_file_history_pruning(const std::filesystem::path& file_history_dir);

}  // namespace qm::app
