// The model's web_fetch tool: the page as "# {title}\nSource: {final url}\n\n{markdown}",
// cut at 100,000 characters with a note saying so, or "Fetch failed for {url}: {error}".

#include <gtest/gtest.h>
#include <httplib.h>

#include "agent-core/providers/tool_images.h"
#include "src/llm/tools/web_fetch_tool.h"
#include "tests/support/http_server.h"

namespace qm::llm {
namespace {

using test::HttpServer;

std::string text_of(const agent::ToolOutput& out) { return providers::flatten_tool_output(out); }

// GoogleTest builds a fresh fixture for each test, so the server and the tool start anew and share
// nothing between tests.
struct WebFetchToolTest : ::testing::Test {
  HttpServer server{[](httplib::Server& s) {
    s.Get("/article", [](const httplib::Request&, httplib::Response& r) {
      // The nav and the script must not reach the answer, and the relative link must come out
      // absolute: "/next" is resolved against the server's address.
      r.set_content("<html><head><title>An Article</title></head><body><nav>Menu</nav><main><h1>Head</h1>"
                    "<p>Body with <a href=\"/next\">a link</a>.</p><script>steal()</script></main></body></html>",
                    "text/html");
    });
    // Makes the asked address differ from the final one, so a test can tell which of them the
    // Source line names.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/article"); });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
      // One unbroken run without a title keeps the arithmetic exact: the markdown is 150000
      // characters and nothing else.
      r.set_content("<main><p>" + std::string(150000, 'z') + "</p></main>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 410; });
    s.Get("/picture", [](const httplib::Request&, httplib::Response& r) { r.set_content("\x89PNG....", "image/png"); });
  }};
  WebFetchTool tool{[] {
    web_fetch::FetchConfig c;
    c.local_fetch_method = web_fetch::LocalFetchMethod::FetchOnly;
    return c;
  }()};

  // The default context carries a token that nobody cancels; the stop test calls the tool directly
  // to pass its own.
  agent::ToolResult call(const agent::Json& args) const { return tool.call(args, agent::ToolContext{}); }
};

TEST_F(WebFetchToolTest, AnswersTitleSourceAndMarkdown) {
  auto r = call({{"url", server.url("/moved")}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(text_of(*r), "# An Article\nSource: " + server.url("/article") + "\n\n# Head\n\nBody with [a link](" +
                             server.url("/next") + ").");
}

TEST_F(WebFetchToolTest, CutsTheAnswerAtOneHundredThousandCharactersAndSaysSo) {
  auto r = call({{"url", server.url("/huge")}});
  ASSERT_TRUE(r) << r.error().message;
  const std::string head = "# " + server.url("/huge") + "\nSource: " + server.url("/huge") + "\n\n";
  const std::string t = text_of(*r);
  const std::string note = "\n\n[Content truncated: the first 100000 of " + std::to_string(head.size() + 150000) +
                           " characters are shown]";
  EXPECT_EQ(t, head + std::string(100000 - head.size(), 'z') + note) << "a page without a title is named by its address";
}

TEST_F(WebFetchToolTest, FailuresNameTheUrlAndTheCause) {
  struct Case {
    std::string url;
    std::string error;
  };
  // Three stages of refusal: the answer's status, the address before any request to this server,
  // and the content type.
  const std::vector<Case> cases = {
      {server.url("/gone"), "HTTP error: 410 Gone"},
      {"ftp://example.com/f", "Unsupported URL scheme: ftp"},
      {server.url("/picture"),
       "Unsupported content type image/png: this is not a text page; use the read tool to read " + server.url("/picture")},
  };
  for (const auto& c : cases) {
    auto r = call({{"url", c.url}});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message, "Fetch failed for " + c.url + ": " + c.error);
  }
  // With no address to name, the message is the argument error alone, without the "Fetch failed
  // for" prefix.
  auto missing = call(agent::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to parse tool arguments: missing field `url`");
}

TEST_F(WebFetchToolTest, AStoppedTurnEndsTheFetch) {
  agent::ToolContext ctx;
  // Cancelled before the call, so no timing is involved; the route itself would answer normally,
  // which leaves the token as the cause of the error.
  ctx.cancel.cancel();
  auto r = tool.call({{"url", server.url("/article")}}, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Fetch failed for " + server.url("/article") + ": Fetch stopped");
}

}  // namespace
}  // namespace qm::llm
