#pragma once
// A real pair of databases (main and device-local) in a private temporary folder, brought to
// the current schema by the schema module's own migrations.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/db/catalog/store_support.h"
#include "src/db/catalog/requests.h"
#include "src/db/sqlite/db.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::catalog::test {

// Requests with only their required fields.
inline CreateProviderRequest provider_req(std::string name, std::string type) {
  CreateProviderRequest r;
  r.name = std::move(name);
  r.provider_type = std::move(type);
  return r;
}
inline CreateModelRequest model_req(std::string name, std::string provider_id, std::string model_id) {
  CreateModelRequest r;
  r.name = std::move(name);
  r.provider_id = std::move(provider_id);
  r.model_id = std::move(model_id);
  return r;
}
inline CreateUserRequest user_req(std::string username, std::string display_name) {
  CreateUserRequest r;
  r.username = std::move(username);
  r.display_name = std::move(display_name);
  return r;
}
inline CreatePromptRequest prompt_req(std::string name, std::string content,
                                      std::optional<std::string> category = std::nullopt) {
  CreatePromptRequest r;
  r.name = std::move(name);
  r.content = std::move(content);
  r.category = std::move(category);
  return r;
}

using qm::test::TempFolder;

// Migrating takes a while; the migrated pair is made once per process and copied per test.
inline const std::filesystem::path& migrated_template() {
  static TempFolder folder;
  static const bool made = [] {
    auto main = db::Pool::open((folder.path() / "data.db").string());
    auto local = db::Pool::open((folder.path() / "data.local.db").string());
    db::schema::run_migrations(*main->acquire());
    db::schema::create_local_schema(*local->acquire());
    return true;
  }();  // the pools close here, which folds the write-ahead logs back into the files
  (void)made;
  return folder.path();
}

class CatalogDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& tmpl = migrated_template();
    std::filesystem::copy_file(tmpl / "data.db", folder.path() / "data.db");
    std::filesystem::copy_file(tmpl / "data.local.db", folder.path() / "data.local.db");
    main_path = (folder.path() / "data.db").string();
    main_pool = db::Pool::open(main_path);
    local_pool = db::Pool::open((folder.path() / "data.local.db").string());
    main = main_pool->acquire();
    local = local_pool->acquire();
  }
  void TearDown() override {
    main.release();
    local.release();
  }

  TempFolder folder;
  std::string main_path;
  db::PoolPtr main_pool;
  db::PoolPtr local_pool;
  // The connections the stores run on, as a command's own connections.
  db::PooledConnection main;
  db::PooledConnection local;
};

}  // namespace qm::catalog::test
