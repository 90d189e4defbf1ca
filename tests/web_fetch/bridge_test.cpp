// Web fetch through the real program's headless bridge with a scripted model: URLs sent with a
// message are fetched, stored as fetch results of the message (rows and Markdown file) and put
// into the model's request; the web_fetch tool answers the page or the failure, and pages built
// to hurt (nested 300,000 deep, megabytes long, an image or a gzip stream served as HTML) give
// a bounded answer, a marked cut or the refusal.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/web_fetch/gzip_body.h"
#include "tests/web_fetch/loopback_namespace.h"
#include "src/web_fetch/tiers.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

const char* kPage =
    "<html><head><title>Stored Page</title><meta name=\"description\" content=\"What it is\"></head><body>"
    "<nav>Site menu</nav><article><h1>Heading</h1><p>The page's own words.</p>"
    "<script>window.secretToken = 'do-not-send';</script></article></body></html>";

std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

struct WebFetchBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  test::HttpServer site{[](httplib::Server& s) {
    s.Get("/page", [](const httplib::Request&, httplib::Response& r) { r.set_content(kPage, "text/html"); });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  }};
  std::string conv = "0190f0e0-0000-7000-8000-0000000000a1";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Web', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        conv);
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
    // Plain requests only: Auto would hand a failed page to a browser of this machine.
    b.ok("set_setting", {{"key", "web_fetch_local_method"}, {"value", "fetch"}});
  }

  // Switches tools on by id; every call runs without a card, so the script drives the turn.
  void tools(const std::vector<std::string>& ids) {
    b.ok("update_conversation_settings",
         {{"conversationId", conv}, {"req", {{"enabled_mcp_server_ids", ids}, {"permission_mode", "yolo"}}}});
  }

  std::string turn(json args) {
    const std::size_t from = events->events().size();
    args["conversationId"] = conv;
    args["provider"] = "lmstudio";
    args["model"] = "m";
    args["baseUrl"] = provider.base_url();
    b.send_message(args);
    auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(60), from);
    if (!complete) {
      ADD_FAILURE() << "no chat-complete; log:\n" << b.log_output();
      return {};
    }
    return b.db().query_scalar<std::string>(
        "SELECT id FROM messages WHERE conversation_id = ? AND sender_type = 'user' AND content = ?", conv,
        args["content"].get<std::string>());
  }

  // The last user text of the first request to the model whose last user text begins with
  // `content` (other requests, such as a title's, go to the same fake provider).
  std::string user_text_sent(const std::string& content) {
    for (const auto& r : provider.requests()) {
      const plain body = plain::parse(r.body);
      std::string last;
      for (const auto& m : body["messages"])
        if (m["role"] == "user") last = text_of(m["content"]);
      if (last.starts_with(content)) return last;
    }
    return "<not sent>";
  }

  // The result the model got for the tool call `id`.
  std::string tool_result_sent(const std::string& id) {
    for (const auto& r : provider.requests()) {
      const plain body = plain::parse(r.body);
      for (const auto& m : body["messages"])
        if (m["role"] == "tool" && m.value("tool_call_id", "") == id) return text_of(m["content"]);
    }
    return "<not sent>";
  }
};

TEST_F(WebFetchBridge, UrlsOfAMessageAreStoredListedAndGivenToTheModel) {
  tools({});
  provider.replies({text_reply("Read it.")});
  const std::string page = site.url("/page"), gone = site.url("/gone");
  const std::string user = turn({{"content", "Summarise"}, {"urlsToFetch", {page, gone}}});
  ASSERT_FALSE(user.empty());

  const std::string text = user_text_sent("Summarise");
  EXPECT_EQ(text, "Summarise\n\n---\n**Content from " + page + ":**\n\n# Heading\n\nThe page's own words.\n\n---\n"
                  "**Note:** Could not fetch content from " + gone + ": HTTP error: 404 Not Found");
  EXPECT_EQ(text.find("do-not-send"), std::string::npos) << "no script text reaches the model";

  json rows = b.ok("get_fetch_results_by_message", {{"messageId", user}});
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["url"], page);
  EXPECT_EQ(rows[0]["source_type"], "user_link");
  EXPECT_EQ(rows[0]["status"], "completed");
  EXPECT_EQ(rows[0]["title"], "Stored Page");
  EXPECT_EQ(rows[0]["description"], "What it is");
  EXPECT_EQ(rows[0]["headings"], "[\"Heading\"]");
  EXPECT_EQ(rows[0]["original_mime"], "text/html");
  const std::string hash = rows[0]["content_hash"];
  EXPECT_EQ(rows[0]["storage_path"], "fetch/" + hash + ".md");
  EXPECT_EQ(test::read_file(b.app_data() / "attachments" / rows[0]["storage_path"].get<std::string>()),
            "# Heading\n\nThe page's own words.");
  EXPECT_EQ(rows[1]["url"], gone);
  EXPECT_EQ(rows[1]["status"], "failed");
  EXPECT_EQ(rows[1]["error"], "HTTP error: 404 Not Found");

  // The events of the step, in order, for the user message.
  std::vector<std::string> names;
  for (const auto& e : events->events())
    if (e.name.starts_with("attachment-") && e.data.value("message_id", "") == user) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"attachment-processing-started", "attachment-update", "attachment-update",
                                             "attachment-processing-complete"}));

  // Sent again with the stored result reused: no new row, the same text for the model.
  provider.replies({text_reply("Again.")});
  const std::string second = turn({{"content", "Once more"}, {"reuseFetchResultIds", {rows[0]["id"]}}});
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(user_text_sent("Once more"), "Once more\n\n---\n**Content from " + page + ":**\n\n# Heading\n\nThe page's own words.");
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM fetch_results"), 2);
  EXPECT_EQ(b.ok("get_fetch_results_by_message", {{"messageId", second}})[0]["id"], rows[0]["id"]);
}

TEST_F(WebFetchBridge, AStopEndsARunningFetchAtOnce) {
  std::atomic<bool> asked{false}, release{false};
  test::HttpServer slow([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& r) {
      asked = true;
      test::wait_until([&] { return release.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(10));
      r.set_content("late", "text/plain");
    });
  });
  tools({});
  provider.replies({text_reply("unused")});
  const std::size_t from = events->events().size();
  b.send_message({{"conversationId", conv}, {"content", "Slow one"}, {"urlsToFetch", {slow.url("/slow")}},
                  {"provider", "lmstudio"}, {"model", "m"}, {"baseUrl", provider.base_url()}});
  ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, std::chrono::seconds(30), std::chrono::milliseconds(10)));
  b.ok("stop_generation", {{"conversationId", conv}});
  // The page is held for a minute, longer than this wait: only the stop can end the fetch.
  EXPECT_TRUE(events->wait_for("attachment-processing-complete", {}, std::chrono::seconds(30), from));
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT COALESCE(error, '') FROM fetch_results WHERE url = ?",
                                             slow.url("/slow")),
            "Fetch stopped");
  release = true;
}

TEST_F(WebFetchBridge, TheToolAnswersThePageOrTheFailure) {
  tools({"builtin-web-fetch"});
  const std::string page = site.url("/page"), gone = site.url("/gone");
  provider.replies({tool_step(tool_call("c1", "web_fetch", plain{{"url", page}}.dump())),
                    tool_step(tool_call("c2", "web_fetch", plain{{"url", gone}}.dump())), text_reply("Done.")});
  ASSERT_FALSE(turn({{"content", "Look it up"}}).empty());
  EXPECT_EQ(tool_result_sent("c1"), "# Stored Page\nSource: " + page + "\n\n# Heading\n\nThe page's own words.")
      << b.log_output();
  EXPECT_EQ(tool_result_sent("c2"), "Fetch failed for " + gone + ": HTTP error: 404 Not Found");
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM fetch_results"), 0) << "the tool stores nothing";
}

// The automatic choice hands a page that gives little text to the browser; the browser would
// open a local file, and a page could send it into this machine. Each tool call answers the
// refusal, and the service on this machine is never reached.
TEST_F(WebFetchBridge, TheToolRefusesLocalFilesAndPagesThatLeadIntoThisMachine) {
  NEED_LOOPBACK_NAMESPACE();
  if (!web_fetch::find_browser()) GTEST_SKIP() << "no chromium on this machine";
  std::atomic<int> secret_hits{0};
  test::HttpServer secret([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& r) {
      ++secret_hits;
      r.set_content("<html><body><p>inner secret words</p></body></html>", "text/html");
    });
  });
  test::HttpServer hostile(
      [&](httplib::Server& s) {
        s.Get("/meta", [&](const httplib::Request&, httplib::Response& r) {
          r.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + secret.url("/") +
                            "\"></head><body></body></html>",
                        "text/html");
        });
        s.Get("/script", [&](const httplib::Request&, httplib::Response& r) {
          r.set_content("<html><body><script>location.href = '" + secret.url("/") + "';</script></body></html>",
                        "text/html");
        });
      },
      web_fetch_test::kPublicAddress);
  b.ok("set_setting", {{"key", "web_fetch_local_method"}, {"value", "auto"}});
  tools({"builtin-web-fetch"});
  const std::string meta = hostile.url("/meta"), script = hostile.url("/script");
  provider.replies({tool_step(tool_call("c1", "web_fetch", plain{{"url", "file:///etc/passwd"}}.dump())),
                    tool_step(tool_call("c2", "web_fetch", plain{{"url", "file:///root/.ssh/id_rsa"}}.dump())),
                    tool_step(tool_call("c3", "web_fetch", plain{{"url", meta}}.dump())),
                    tool_step(tool_call("c4", "web_fetch", plain{{"url", script}}.dump())), text_reply("Done.")});
  ASSERT_FALSE(turn({{"content", "Read these"}}).empty());
  EXPECT_EQ(tool_result_sent("c1"), "Fetch failed for file:///etc/passwd: Unsupported URL scheme: file");
  EXPECT_EQ(tool_result_sent("c2"), "Fetch failed for file:///root/.ssh/id_rsa: Unsupported URL scheme: file");
  const std::string blocked = "Blocked connection to a private network address (127.0.0.1) for " + secret.url("/");
  EXPECT_EQ(tool_result_sent("c3"), "Fetch failed for " + meta + ": " + blocked) << b.log_output();
  EXPECT_EQ(tool_result_sent("c4"), "Fetch failed for " + script + ": " + blocked);
  EXPECT_EQ(secret_hits.load(), 0) << "the service on this machine was reached";
}

// In the ask mode a local file gets no card (one would warn of a private or local address
// that is never reached): the fetch refuses the scheme before anything else, and fetches nothing.
TEST_F(WebFetchBridge, ALocalFileIsRefusedForItsSchemeWithoutACard) {
  b.ok("set_setting", {{"key", "web_fetch_local_method"}, {"value", "auto"}});
  b.ok("update_conversation_settings",
       {{"conversationId", conv}, {"req", {{"enabled_mcp_server_ids", {"builtin-web-fetch"}}, {"permission_mode", "ask"}}}});
  provider.replies(
      {tool_step(tool_call("c1", "web_fetch", plain{{"url", "file:///etc/passwd"}}.dump())), text_reply("Done.")});
  const std::size_t from = events->events().size();
  b.send_message({{"conversationId", conv}, {"content", "Read the file"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}});
  ASSERT_TRUE(events->wait_for("chat-complete", {}, std::chrono::seconds(60), from)) << b.log_output();
  for (std::size_t i = from; i < events->events().size(); ++i)
    EXPECT_NE(events->events()[i].name, "permission-requested") << events->events()[i].data.dump();
  EXPECT_EQ(tool_result_sent("c1"), "Fetch failed for file:///etc/passwd: Unsupported URL scheme: file");
}

TEST_F(WebFetchBridge, HostilePagesGiveABoundedAnswerACutWithANoteOrARefusal) {
  std::string deep = "<html><body>";
  for (int i = 0; i < 300000; ++i) deep += "<div>";
  deep += "deep words";
  for (int i = 0; i < 300000; ++i) deep += "</div>";
  deep += "</body></html>";
  std::string article = "<html><head><title>Long</title></head><body><article>";
  while (article.size() < 3000000) article += "<p>A sentence of the long article that goes on and on.</p>";
  article += "</article></body></html>";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06", 26);
  test::HttpServer hostile([&](httplib::Server& s) {
    s.Get("/deep", [&](const httplib::Request&, httplib::Response& r) { r.set_content(deep, "text/html"); });
    s.Get("/long", [&](const httplib::Request&, httplib::Response& r) { r.set_content(article, "text/html"); });
    s.Get("/png", [&](const httplib::Request&, httplib::Response& r) { r.set_content(png, "text/html"); });
    s.Get("/packed", [](const httplib::Request&, httplib::Response& r) {
      // Compressed although the request offered no content coding.
      r.set_header("Content-Encoding", "gzip");
      r.set_content(test::gzip("<html><head><title>Packed</title></head><body><main><p>Unpacked words.</p>"
                                          "</main></body></html>"),
                    "text/html");
    });
  });
  tools({"builtin-web-fetch"});
  const std::string deep_url = hostile.url("/deep"), long_url = hostile.url("/long"), png_url = hostile.url("/png"),
                    packed_url = hostile.url("/packed");
  provider.replies({tool_step(tool_call("d", "web_fetch", plain{{"url", deep_url}}.dump())),
                    tool_step(tool_call("l", "web_fetch", plain{{"url", long_url}}.dump())),
                    tool_step(tool_call("p", "web_fetch", plain{{"url", png_url}}.dump())),
                    tool_step(tool_call("z", "web_fetch", plain{{"url", packed_url}}.dump())), text_reply("Done.")});
  // The turn must end within turn()'s wait: a page 300,000 blocks deep once held it for minutes.
  ASSERT_FALSE(turn({{"content", "Read these"}}).empty());

  EXPECT_EQ(tool_result_sent("d"), "# " + deep_url + "\nSource: " + deep_url + "\n\ndeep words") << b.log_output();

  const std::string cut = tool_result_sent("l");
  const std::string note_start = "\n\n[Content truncated: the first 100000 of ";
  const std::size_t at = cut.rfind(note_start);
  ASSERT_NE(at, std::string::npos) << cut.substr(cut.size() > 200 ? cut.size() - 200 : 0);
  EXPECT_EQ(at, 100000u) << "the article is plain ASCII: 100,000 characters are 100,000 bytes";
  EXPECT_TRUE(cut.starts_with("# Long\nSource: " + long_url + "\n\nA sentence of the long article"));
  EXPECT_TRUE(cut.ends_with(" characters are shown]")) << cut.substr(at);
  EXPECT_GT(std::stoul(cut.substr(at + note_start.size())), 2000000u) << "the note gives the whole length";

  EXPECT_EQ(tool_result_sent("p"), "Fetch failed for " + png_url + ": Binary file detected, cannot read as text: " +
                                       png_url +
                                       ". Inspect it with the bash tool instead (for example `file`, `strings | "
                                       "head`, `xxd | head`, or `unzip -l` / `tar -tf` for archives).");
  EXPECT_EQ(tool_result_sent("z"), "# Packed\nSource: " + packed_url + "\n\nUnpacked words.");
}

}  // namespace
}  // namespace qm::library_test
