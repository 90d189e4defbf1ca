// Records handed to the log front together reach the sink as the same records written one by
// one would: in order, each redacted of the process's secrets, and all of them or none by the
// filter; and any address in them shown without its credentials.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "platform/secrets/registry.h"
#include "tests/support/log_capture.h"

namespace qm::log {
namespace {

// A sink that takes records together and keeps each hand-over as one list.
struct BatchSink {
  static std::vector<std::vector<std::string>>& handed() {
    static std::vector<std::vector<std::string>> h;
    return h;
  }
  static bool enabled(Level level, std::string_view) noexcept { return level >= Level::Info; }
  static void emit(Level, std::string_view, std::string_view message) noexcept {
    handed().push_back({std::string(message)});
  }
  static void emit_lines(Level, std::string_view, std::span<const std::string_view> messages) noexcept {
    handed().emplace_back(messages.begin(), messages.end());
  }
  static constexpr Sink kSink{&enabled, &emit, &emit_lines};
};

TEST(LogLines, ASinkThatTakesThemTogetherGetsOneRedactedList) {
  remember_secret("sk-line-secret-123");
  const Sink* before = install_sink(&BatchSink::kSink);
  BatchSink::handed().clear();
  const std::vector<std::string> lines = {"first", "key sk-line-secret-123 here", ""};
  write_lines(Level::Info, "t", lines);
  write_lines(Level::Debug, "t", lines);  // below the filter: nothing
  write_lines(Level::Info, "t", std::vector<std::string>{});
  install_sink(before);
  forget_secrets();
  ASSERT_EQ(BatchSink::handed().size(), 1u);
  EXPECT_EQ(BatchSink::handed()[0].size(), 3u);
  EXPECT_EQ(BatchSink::handed()[0][0], "first");
  EXPECT_EQ(BatchSink::handed()[0][1].find("sk-line-secret-123"), std::string::npos) << BatchSink::handed()[0][1];
  EXPECT_TRUE(BatchSink::handed()[0][1].starts_with("key ")) << BatchSink::handed()[0][1];
  EXPECT_EQ(BatchSink::handed()[0][2], "");
}

TEST(LogLines, ASinkWithoutTheListGetsEachRecordInOrder) {
  qm::test::LogCapture capture;
  write_lines(Level::Warn, "target::x", std::vector<std::string>{"a", "b", "c"});
  const auto got = capture.take();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].level, Level::Warn);
    EXPECT_EQ(got[i].target, "target::x");
    EXPECT_EQ(got[i].message, std::string(1, static_cast<char>('a' + i)));
  }
}

// A record that names an address (a base URL, a proxy setting, a request's arguments logged as
// they came) shows it as error texts do, whether or not the process knows any secret yet, one
// record at a time or a list together.
TEST(LogLines, AnAddressInARecordIsShownWithoutItsCredentials) {
  const std::string record = "base_url: Some(\"http://u:Pw0rd-991@127.0.0.1:9/v1?api-key=QK-5521\") via sk-line-secret-123";
  const std::string shown = "base_url: Some(\"http://***@127.0.0.1:9/v1?api-key=***\") via ";
  for (const bool known : {false, true}) {
    if (known) remember_secret("sk-line-secret-123");
    const Sink* before = install_sink(&BatchSink::kSink);
    BatchSink::handed().clear();
    write(Level::Info, "t", record);
    write_lines(Level::Info, "t", std::vector<std::string>{"plain", record});
    install_sink(before);
    forget_secrets();
    ASSERT_EQ(BatchSink::handed().size(), 2u) << known;
    ASSERT_EQ(BatchSink::handed()[1].size(), 2u) << known;
    EXPECT_EQ(BatchSink::handed()[1][0], "plain");
    for (const std::string& got : {BatchSink::handed()[0][0], BatchSink::handed()[1][1]}) {
      EXPECT_TRUE(got.starts_with(shown)) << known << ": " << got;
      for (const char* secret : {"Pw0rd-991", "QK-5521", "u:"})
        EXPECT_EQ(got.find(secret), std::string::npos) << known << ": " << got;
      EXPECT_EQ(got.find("sk-line-secret-123") == std::string::npos, known) << got;
    }
  }
}

}  // namespace
}  // namespace qm::log
