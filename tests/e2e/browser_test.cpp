// A real browser (headless chromium) loads the page from the headless bridge; the interface starts,
// calls a command and receives an event, and the browser's final DOM is read back.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/program.h"
#include "tests/support/temp_folder.h"

using namespace qm::e2e;
using namespace std::chrono_literals;

namespace {

std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "";
}

TEST(Browser, PageInvokesACommandAndReceivesAnEvent) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  Program program({"--headless"}, {{"QUILLMERE_TEST_PING_EVENTS", "1"}});
  auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
  ASSERT_TRUE(line) << program.output();
  auto url = HeadlessUrl::parse(*line);
  ASSERT_TRUE(url);

  qm::test::TempFolder profile;
  qm::proc::SpawnOptions o;
  o.argv = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + profile.path().string(),
            "--virtual-time-budget=5000", "--dump-dom", url->url};
  o.env = {{"HOME", profile.path().string()}, {"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin"}};
  o.pipe_stdin = false;
  o.time_limit = std::chrono::milliseconds(90000);
  auto browser = qm::proc::Child::spawn(o);
  ASSERT_TRUE(browser) << browser.error();
  qm::proc::CancellationToken token;
  auto out = browser->wait_output(token);
  ASSERT_TRUE(out);
  const std::string& dom = out->out;
  ASSERT_FALSE(dom.empty()) << out->err;
  EXPECT_NE(dom.find("<title>Quillmere</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find(std::string("data-version=\"") + QM_UI_VERSION + "\""), std::string::npos) << dom;
  // The interface started: its splash view is gone and the first run (an empty profile) shows.
  EXPECT_EQ(dom.find(R"(data-testid="splash")"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(data-testid="onboarding")"), std::string::npos) << dom;
  // The command's answer: the page marks itself ready with the key store's yes or no.
  EXPECT_NE(dom.find(R"(data-ready="true")"), std::string::npos) << dom;
  EXPECT_TRUE(dom.find(R"(data-keychain="yes")") != std::string::npos ||
              dom.find(R"(data-keychain="no")") != std::string::npos)
      << dom;
  // The event arrived through the event stream, under its own name.
  EXPECT_NE(dom.find(R"(data-first-event="quillmere-test-ping {&quot;n&quot;:)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(data-bridge="headless")"), std::string::npos) << dom;
}

}  // namespace
