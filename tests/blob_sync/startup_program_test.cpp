// The attachment collector that the real program starts once at start-up, on a prepared profile.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/db/schema/schema.h"
#include "src/db/sqlite/db.h"
#include "tests/blob_sync/fixture.h"
#include "tests/e2e/program.h"
#include "tests/support/wait.h"

namespace qm::blob_sync::test {
namespace {

using namespace std::chrono_literals;

// The program runs on a data folder prepared with two rows and four files, and the test checks
// what its collector removes. Each file meets a different rule: a row last changed 25 hours ago,
// one changed an hour ago, an old file without a row, and a fresh file without a row. The database
// and files must be complete before the program starts, because the collector runs over them at
// start-up.
TEST(StartupCollector, TheProgramCollectsAPreparedProfileOnceAtStart) {
  qm::test::TempFolder data("blob-startup");
  const fs::path app_data = data / "app.quillmere.desktop";
  const fs::path files = app_data / "attachments/files";
  fs::create_directories(files);
  {
    auto c = qm::db::Connection::open((app_data / "data.db").string());
    qm::db::schema::run_migrations(*c);
    c->execute(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES ('old', 'o', 3, 'text/plain', 'files/old.txt', ?1, ?2, ?2), "
        "('new', 'n', 3, 'text/plain', 'files/new.txt', ?1, ?3, ?3)",
        std::string(64, 'a'), ago(25 * 3600), ago(3600));
  }
  for (const char* name : {"old.txt", "new.txt", "orphan.bin", "young.bin"}) {
    qm::test::write_file(files / name, "abc");
    // Only young.bin is a minute old; the others are two hours old, so new.txt can survive only
    // through its row.
    set_age(files / name, std::string_view(name) == "young.bin" ? 60 : 2 * 3600);
  }

  qm::e2e::Program program({"--headless", "--port", "0"}, {{"XDG_DATA_HOME", data.str()}});
  ASSERT_TRUE(program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s)) << program.log_output();
  auto tombstoned = [&] {
    auto c = qm::db::Connection::open((app_data / "data.db").string());
    return c->query_scalar<std::int64_t>("SELECT COUNT(*) FROM files WHERE deleted_at IS NOT NULL");
  };
  // Both removals are awaited first. Checked earlier, the files that must stay would be there
  // simply because the collector had not run yet.
  EXPECT_TRUE(qm::test::wait_until([&] { return !fs::exists(files / "old.txt"); }, 20s)) << program.log_output();
  EXPECT_TRUE(qm::test::wait_until([&] { return !fs::exists(files / "orphan.bin"); }, 20s));
  EXPECT_EQ(tombstoned(), 1);
  EXPECT_TRUE(fs::exists(files / "new.txt"));
  EXPECT_TRUE(fs::exists(files / "young.bin"));
  program.stop(SIGTERM, 20s);
  const std::string log = program.log_output();
  EXPECT_NE(log.find("🧹 [attachment_gc] Tombstoned 1 unlinked file row(s)"), std::string::npos) << log;
  // The two removals are old.txt, whose row was tombstoned, and orphan.bin, which never had one.
  EXPECT_NE(log.find("🧹 [attachment_gc] Removed 2 unreferenced blob(s)"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm::blob_sync::test
