// Settings commands through the real program: plain values, masked secrets, and the log
// level that switches the running filter at once and is kept for the next start.

#include <gtest/gtest.h>

#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

TEST(Settings, ValuesAreStoredAsTheyCome) {
  Bridge b;
  EXPECT_TRUE(b.ok("get_setting", {{"key", "never_written"}}).is_null());
  EXPECT_TRUE(b.ok("set_setting", {{"key", "empty"}, {"value", ""}}).is_null());
  EXPECT_EQ(b.ok("get_setting", {{"key", "empty"}}), "");

  b.ok("set_setting", {{"key", "some_key"}, {"value", "one"}});
  const auto first_time = b.db().query_scalar<std::string>("SELECT updated_at FROM settings WHERE key = 'some_key'");
  b.ok("set_setting", {{"key", "some_key"}, {"value", "two"}});
  EXPECT_EQ(b.ok("get_setting", {{"key", "some_key"}}), "two");
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'some_key'"), 1);
  EXPECT_NE(b.db().query_scalar<std::string>("SELECT updated_at FROM settings WHERE key = 'some_key'"), first_time);

  // A secret setting never comes back, nor is it stored, in the clear.
  const std::string secret = "jina_0123456789abcdefWXYZ";
  b.ok("set_setting", {{"key", "jina_api_key"}, {"value", secret}});
  json shown = b.ok("get_setting", {{"key", "jina_api_key"}});
  ASSERT_TRUE(shown.is_string());
  EXPECT_EQ(shown.get<std::string>().find("0123456789abcdef"), std::string::npos) << shown;
  EXPECT_EQ(shown.get<std::string>().substr(shown.get<std::string>().size() - 4), "WXYZ");
  EXPECT_NE(b.db().query_scalar<std::string>("SELECT value FROM settings WHERE key = 'jina_api_key'"), secret);

  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"get_setting", json::object(), "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
      {"set_setting", {{"key", "k"}}, "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", {{"key", "k"}, {"value", 3}},
       "invalid args `value` for command `set_setting`: invalid type: integer `3`, expected a string"},
      {"set_log_level", {{"level", 5}}, "invalid args `level` for command `set_log_level`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.error(c.command, c.args), c.error);
  EXPECT_TRUE(b.ok("get_setting", {{"key", "k"}}).is_null());
}

TEST(Settings, LogLevelSwitchesTheFilterAtOnceAndIsStored) {
  Bridge b;
  // Storing the key by hand changes nothing running.
  b.ok("set_setting", {{"key", "log_level_rust"}, {"value", "debug"}});
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_level_rust"}}), "debug");

  EXPECT_TRUE(b.ok("set_log_level", {{"level", "warn"}}).is_null());
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_level_rust"}}), "warn");
  EXPECT_TRUE(b.ok("set_log_level", {{"level", "info"}}).is_null());
  // The line of the switch to info arrives; the one of the switch to warn, written earlier at
  // info level, was already filtered out.
  ASSERT_TRUE(b.wait_for_log("Log level changed to: info"));
  EXPECT_EQ(b.log_output().find("Log level changed to: warn"), std::string::npos);
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_level_rust"}}), "info");

  for (const char* refused : {"WARN", " warn", "warn ", "verbose", "", "off"}) {
    EXPECT_EQ(b.error("set_log_level", {{"level", refused}}), std::string("Invalid log level: ") + refused);
  }
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_level_rust"}}), "info");

  EXPECT_TRUE(b.ok("set_log_level", {{"level", "error"}}).is_null());
  EXPECT_TRUE(b.ok("set_log_level", {{"level", "debug"}}).is_null());
  ASSERT_TRUE(b.wait_for_log("Log level changed to: debug"));
  EXPECT_EQ(b.log_output().find("Log level changed to: error"), std::string::npos);
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_level_rust"}}), "debug");
}

}  // namespace
}  // namespace qm::library_test
