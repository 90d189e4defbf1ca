// The fetch configuration from the settings: mode and local method by their stored words,
// anything else (or nothing) the defaults.

#include <gtest/gtest.h>

#include "src/db/catalog/settings.h"
#include "src/web_fetch/config.h"
#include "tests/store_catalog/fixture.h"

namespace qm::web_fetch {
namespace {

// Checks how stored setting text becomes a FetchConfig: first by giving words straight to
// parse_local_fetch_method, then by writing settings to a test database and reading them back
// through load_fetch_config. An empty optional stands for a setting that was not stored, which is
// a separate input from a stored empty string.
struct MethodCase {
  std::optional<std::string> stored;
  LocalFetchMethod method;
};

TEST(FetchConfigSettings, LocalMethodWords) {
  // The row with a capital "Fetch" ends in Auto, so words match by exact case and an unknown word
  // is not an error.
  const std::vector<MethodCase> cases = {
      {"fetch", LocalFetchMethod::FetchOnly},    {"obscura", LocalFetchMethod::ObscuraOnly},
      {"webview", LocalFetchMethod::WebViewOnly}, {"headless", LocalFetchMethod::ChromeOnly},
      {"auto", LocalFetchMethod::Auto},          {"Fetch", LocalFetchMethod::Auto},
      {"", LocalFetchMethod::Auto},              {std::nullopt, LocalFetchMethod::Auto},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_local_fetch_method(c.stored), c.method) << c.stored.value_or("<absent>");
}

struct FetchConfigDb : catalog::test::CatalogDb {};

TEST_F(FetchConfigDb, AbsentSettingsGiveTheDefaultConfiguration) {
  FetchConfig c = load_fetch_config(*main);
  EXPECT_EQ(c.web_fetch_mode, WebFetchMode::Local);
  EXPECT_EQ(c.local_fetch_method, LocalFetchMethod::Auto);
  EXPECT_FALSE(c.reader_service_key);
}

TEST_F(FetchConfigDb, StoredModeAndMethodAreRead) {
  catalog::write_setting(*main, "web_fetch_mode", "api");
  catalog::write_setting(*main, "web_fetch_local_method", "headless");
  FetchConfig c = load_fetch_config(*main);
  EXPECT_EQ(c.web_fetch_mode, WebFetchMode::Api);
  EXPECT_EQ(c.local_fetch_method, LocalFetchMethod::ChromeOnly);
  // The same key gave Api just above, so Local here comes from the spelling of the word and not
  // from an absent setting.
  catalog::write_setting(*main, "web_fetch_mode", "API");
  EXPECT_EQ(load_fetch_config(*main).web_fetch_mode, WebFetchMode::Local) << "only the exact word";
}

}  // namespace
}  // namespace qm::web_fetch
