#include "src/db/sqlite/init.h"

#include "src/services/logger.h"
#include "src/services/master_key.h"
#include "src/services/storage.h"
#include "src/services/utf8_check.h"
#include "src/db/schema/schema.h"

namespace qm::db {

PoolPtr open_pool(const std::string& path) { return open_pool(path, PoolOptions{}); }

PoolPtr open_pool(const std::string& path, const PoolOptions& options) {
  return Pool::open(path, options);
}

DbPools init_database(const std::string& main_path) {
  // 1. The device-local path, beside the main file.
  std::string local_path = services::get_local_db_path(main_path).string();
  if (!services::check_utf8(local_path))
    throw DbError(DbError::Kind::Usage, "invalid local database path");

  // 2-3. Both pools. A failure drops what was opened so far (the handles go out of scope).
  DbPools pools;
  pools.main = open_pool(main_path);
  pools.local = open_pool(local_path);

  auto main = pools.main->acquire();
  auto local = pools.local->acquire();

  // 4-5. Schemas.
  schema::run_migrations(*main);
  schema::create_local_schema(*local);

  // 6. The master key: loaded from the key store or minted; handles its own failures.
  services::init_encryption_key();

  // 7-10. Seeded rows.
  ensure_system_presets(*main);
  try {
    migrate_legacy_prompt_history(*main, *local);
  } catch (const std::exception& e) {
    log::warn(kDbLogTarget, "Failed to migrate legacy input history: {}", e.what());
  }
  seed_prompt_history_from_messages(*main, *local);
  ensure_builtin_tools(*main);
  main.release();
  local.release();
  return pools;
}

}  // namespace qm::db
