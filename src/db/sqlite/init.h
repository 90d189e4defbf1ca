#pragma once
// Start-up of both databases: the pools, the schema, the device-local tables, the master key,
// and the seeded rows (system presets, input history, built-in tools).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/db/sqlite/db.h"
#include "src/db/sqlite/sampling_values.h"

namespace qm::db {

inline constexpr std::string_view kDbLogTarget = "quillmere_desktop_lib::db";
inline constexpr std::string_view kToolsLogTarget = "quillmere_desktop_lib::db::tools";
inline constexpr std::string_view kPromptHistoryLogTarget = "quillmere_desktop_lib::db::prompt_history";

// The two databases' pools: the synced main database first, the device-local one second.
struct DbPools {
  PoolPtr main;
  PoolPtr local;
};

// Opens a pool over the file with the system's pool and connection settings; creates the file
// when missing. Throws DbError when the file cannot be opened or created.
PoolPtr open_pool(const std::string& path);
PoolPtr open_pool(const std::string& path, const PoolOptions& options);

// Prepares both databases; every failure is thrown (and is fatal to the start-up), except a
// failed legacy input-history move, which is logged as a warning. The device-local database
// lies beside the main file (stem + ".local.db").
DbPools init_database(const std::string& main_path);

// Seeding steps, in the order init_database runs them.
void ensure_system_presets(Connection& main);
void migrate_legacy_prompt_history(Connection& main, Connection& local);
void seed_prompt_history_from_messages(Connection& main, Connection& local);
void ensure_builtin_tools(Connection& main);

struct BuiltinTool {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};
extern const std::array<BuiltinTool, 10> kBuiltinTools;

struct SystemPreset {
  std::string_view seed_name;  // hashed into the id, never stored
  std::string_view name;
  std::string_view description;
  ModelParameterOverrides sampling;  // every value set
  bool is_default;
};
extern const std::array<SystemPreset, 3> kSystemPresets;

}  // namespace qm::db
