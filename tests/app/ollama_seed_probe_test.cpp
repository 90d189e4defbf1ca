// The start-up seed with the probe set-up hands it: a local server's chat models become rows of
// the Ollama provider, and a server that accepts and never answers ends the probe at its limit,
// leaving a seed without models.

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "src/app/ollama_seed_probe.h"
#include "src/db/seed/seed.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/init.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"
#include "tests/support/temp_folder.h"

namespace qm::app {
namespace {

using namespace std::chrono_literals;

struct SeedWithProbe : ::testing::Test {
  test::TempFolder folder{"seed-probe"};
  db::DbPools pools;
  db::PooledConnection conn;
  void SetUp() override {
    setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    pools = db::init_database((folder.path() / "data.db").string());
    conn = pools.main->acquire();
    // A first seed makes the provider, with no server to ask.
    seed::seed_default_data(*conn, [](const std::string&) -> seed::OllamaModelList {
      return std::unexpected(std::string("no server"));
    });
  }
  void TearDown() override { conn.release(); }
  void point_provider_at(const std::string& url) {
    conn->execute("UPDATE providers SET base_url = ? WHERE provider_type = 'ollama'", url);
  }
  std::int64_t models() { return conn->query_scalar<std::int64_t>("SELECT COUNT(*) FROM models"); }
};

TEST_F(SeedWithProbe, TheChatModelsOfTheLocalServerBecomeRows) {
  test::HttpServer ollama([](httplib::Server& s) {
    s.set_keep_alive_max_count(1);  // the server stops without waiting for the client's idle connection
    s.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"nomic-embed-text:latest","size":274302450},
                                    {"name":"llama3.1-8b:instruct","size":4920753328}]})",
                      "application/json");
    });
  });
  point_provider_at(ollama.url("/"));
  seed::seed_default_data(*conn, ollama_seed_probe(20s));
  auto rows = conn->query("SELECT name, model_id, description FROM models");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>(0), "Llama3.1 8b INSTRUCT");
  EXPECT_EQ(rows[0].get<std::string>(1), "llama3.1-8b:instruct");
  EXPECT_EQ(rows[0].get<std::string>(2), "Size: 4.58 GB");
}

TEST_F(SeedWithProbe, AServerThatNeverAnswersDoesNotHoldUpTheSeed) {
  std::optional<test::SilentServer> ollama(std::in_place);
  point_provider_at(ollama->url());
  auto seeded = std::async(std::launch::async, [&] { seed::seed_default_data(*conn, ollama_seed_probe(300ms)); });
  // A probe that ignores its limit would wait for the server for ever: the test fails instead,
  // and ends the server so that the seed comes back.
  if (seeded.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the seed was still waiting for the silent server after a minute";
    ollama.reset();
  }
  EXPECT_NO_THROW(seeded.get());
  EXPECT_EQ(models(), 0);
}

}  // namespace
}  // namespace qm::app
