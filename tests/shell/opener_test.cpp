// The opener hands only in-scope addresses to the desktop handler; a fake handler (a real
// child process) records what it was given.

#include "platform/shell/plugins/opener.h"
#include "tests/support/app_jobs.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace qm::shell;

namespace {

const std::vector<std::string> kDefaultUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

TEST(Opener, UrlScopeTable) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://localhost:8080/", true},
      {"HTTPS://EXAMPLE.com", true},  // schemes compare without case
      {"mailto:someone@example.com", true},
      {"tel:+441234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"httpx://example.com", false},
      {"https:example.com", false},  // no "//": not what the pattern names
      {"/etc/passwd", false},
      {"", false},
      {"https://example.com/\nsecond", false},  // control characters are refused
  };
  opener::Config config{kDefaultUrls, "/bin/true"};
  for (const auto& c : cases) {
    auto r = opener::open_url(config, c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), "Not allowed to open url " + c.url);
    }
  }
  // The opener reaps each handler on a job of the application's group.
  EXPECT_TRUE(qm::test::wait_for_app_jobs());
}

TEST(Opener, WildcardMatching) {
  EXPECT_TRUE(opener::url_matches("https://a.b/c", "https://*"));
  EXPECT_TRUE(opener::url_matches("https://a.b/c", "https://*/c"));
  EXPECT_FALSE(opener::url_matches("https://a.b/c/d", "https://*/c"));
  EXPECT_TRUE(opener::url_matches("https://x.example.com/", "https://*.example.com/*"));
  EXPECT_FALSE(opener::url_matches("https://example.com.evil/", "https://*.example.com/*"));
}

// The handler's whole record (it ends with a newline), or "" when none came in time.
std::string wait_for_file(const fs::path& p) {
  std::string text;
  bool done = qm::test::wait_until(
      [&] {
        text = qm::test::read_file(p);
        return !text.empty() && text.back() == '\n';
      },
      std::chrono::seconds(5), std::chrono::milliseconds(25));
  return done ? text : "";
}

TEST(Opener, StartsTheHandlerWithTheAddressAsOneArgument) {
  qm::test::TempFolder folder("opener");
  const fs::path& dir = folder.path();
  fs::path log = dir / "args.txt";
  fs::path script = dir / "fake-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " << log << ".tmp\n"
                        << "echo >> " << log << ".tmp\nmv " << log << ".tmp " << log << "\n";
  fs::permissions(script, fs::perms::owner_all);
  opener::Config config{kDefaultUrls, script.string()};

  // An address with shell syntax reaches the handler as one plain argument.
  const std::string url = "https://example.com/?q=$(touch " + (dir / "pwned").string() + ")&x=1;y";
  ASSERT_TRUE(opener::open_url(config, url).has_value());
  EXPECT_EQ(wait_for_file(log), "1|" + url + "|\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  fs::remove(log);
  auto refused = opener::open_url(config, "file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
  EXPECT_FALSE(fs::exists(log));  // refused before any handler is started

  // Revealing shows the folder that holds the file; missing or relative paths fail.
  std::ofstream(dir / "shown.txt") << "x";
  ASSERT_TRUE(opener::reveal_item_in_dir(config, {(dir / "shown.txt").string()}).has_value());
  EXPECT_EQ(wait_for_file(log), "1|" + dir.string() + "|\n");
  EXPECT_FALSE(opener::reveal_item_in_dir(config, {(dir / "missing").string()}).has_value());
  EXPECT_FALSE(opener::reveal_item_in_dir(config, {"relative.txt"}).has_value());
  // The opener reaps each handler on a job of the application's group.
  EXPECT_TRUE(qm::test::wait_for_app_jobs());
}

}  // namespace
