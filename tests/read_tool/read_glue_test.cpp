// The read tool as a turn builds it: the URL fetcher against a local server, references
// through the conversation's resolver, and the services step of a turn.
#include <httplib.h>

#include "agent-core/tools/read/branches.h"
#include "src/chat/turn/read_services.h"
#include "src/llm/references.h"
#include "src/llm/tools/read_tool_factory.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"
#include "tests/support/http_server.h"

namespace qm::agent::read::test {
namespace {

// The pages the fetcher meets, each answering with its own media type.
void pages(httplib::Server& s) {
  // The media type has capitals and a charset parameter, and the body holds one byte that is not
  // UTF-8. The type must still be taken as text, and the byte must come out as the replacement
  // character.
  s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello \xFF world", "Text/HTML; charset=UTF-8");
  });
  // HTML under an image type: the declared type alone must not make it an image.
  s.Get("/fake.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>error</html>", "image/png");
  });
  s.Get("/dot.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(png_of(5, 5), "image/png");
  });
  s.Get("/blob", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "application/octet-stream");
  });
  // 20 × 1024 × 1024 is 20971520, so this body is one byte over the source limit.
  s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(20971521, 'a'), "text/plain");
  });
  // The target is a path without a host, which the fetcher has to resolve against the server's own
  // address.
  s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
}

TEST(ReadUrl, FetchedBodiesByMediaType) {
  qm::test::HttpServer server(pages);
  ReadToolOptions o;
  o.url_fetcher = std::make_shared<llm::ReadUrlFetcher>();
  ReadTool tool(o);
  // Reads one page of the local server through the same tool, so the cases below differ only in
  // their path.
  auto read = [&](const std::string& path) { return call_read(tool, {{"path", server.url(path)}}); };
  EXPECT_EQ(read("/text").text, "[URL: " + server.url("/text") + "]\n\nhello \xEF\xBF\xBD world");
  // The header names the address the body came from after the redirect, not the one that was asked
  // for.
  EXPECT_EQ(read("/moved").text, "[URL: " + server.url("/text") + "]\n\nhello \xEF\xBF\xBD world");
  EXPECT_TRUE(read("/fake.png").text.starts_with("The URL did not return a valid png image: the declared content type \"image/png\""));
  EXPECT_TRUE(read("/dot.png").text.starts_with("[Image: PNG, 5x5, ")) << read("/dot.png").text.substr(0, 80);
  EXPECT_EQ(read("/blob").text,
            "URL content type \"application/octet-stream\" is not readable directly. Use the web_fetch tool for this resource.");
  // No handler serves this path, so the server itself answers 404. The status opens the message
  // and a blank line follows it.
  EXPECT_TRUE(read("/missing").text.starts_with("URL fetch failed: HTTP error: 404 Not Found\n\n"));
  // The message quotes the declared length, so the refusal rests on the size the server announces.
  EXPECT_TRUE(read("/huge").text.starts_with("URL fetch failed: Response exceeds the 20971520 byte source limit (declared 20971521 bytes)"))
      << read("/huge").text.substr(0, 120);
  // The page is plain text and would be readable, but "pages" is refused for a URL whatever it
  // serves.
  EXPECT_EQ(call_read(tool, {{"path", server.url("/text")}, {"pages", "1"}}).text,
            "The \"pages\" argument only applies to local PDF files. Read the URL without \"pages\" instead; remote PDFs "
            "are not supported by the read tool.");
  // A tool built without a fetcher refuses the same address that was read above.
  ReadTool without({});
  EXPECT_TRUE(call_read(without, {{"path", server.url("/text")}}).text.starts_with("URL reads require the web fetch tool"));
}

// A URL that does not parse is named in the URL standard's words.
TEST(ReadUrl, UnparsableUrlsAreNamedInTheUrlStandardsWords) {
  ReadToolOptions o;
  o.url_fetcher = std::make_shared<llm::ReadUrlFetcher>();
  ReadTool tool(o);
  // Neither address gets as far as a connection, so no server is needed: 99999 is above the
  // highest port, 65535, and the bracket of the IPv6 address is never closed.
  for (const auto& [url, cause] : std::vector<std::pair<std::string, std::string>>{
           {"http://example.com:99999/", "invalid port number"}, {"https://[::1/x", "invalid IPv6 address"}}) {
    const std::string text = call_read(tool, {{"path", url}}).text;
    EXPECT_TRUE(text.starts_with("URL fetch failed: Invalid URL: " + cause + "\n")) << text;
  }
}

// Stands in for the conversation's resolver. It knows a single reference and gives the stored path
// for it; anything else gets an error with a text of its own, by which the test can tell that the
// resolver was asked.
class FixedResolver : public llm::ReferenceResolver {
 public:
  explicit FixedResolver(std::filesystem::path p) : p_(std::move(p)) {}
  llm::ReferenceResult resolve_reference(std::string reference) const override {
    if (reference == "attachment://notes.txt") return p_;
    return std::unexpected("Unknown reference: " + reference);
  }

 private:
  std::filesystem::path p_;
};

TEST(ReadReferences, ResolvedThroughTheConversationAndSchemesChecked) {
  TempDir dir;
  // The stored file has another name than the reference, so the header checked below shows which
  // of the two the tool reports.
  auto p = dir.write("stored-notes", "line\n");
  llm::AgentConfig config;
  config.enabled_tools.emplace("read");
  config.reference_resolver = std::make_shared<FixedResolver>(p);
  auto tool = llm::build_read_tool(config);
  ASSERT_TRUE(tool);
  ToolContext ctx;
  auto r = tool->call({{"path", "attachment://notes.txt"}}, ctx);
  ASSERT_TRUE(r);
  // The header carries the reference the model gave, not the path of the stored file behind it.
  EXPECT_NE(std::get<providers::Text>(r->front()).text.find("[attachment://notes.txt#"), std::string::npos);
  // The scheme is not one the tool fetches, so it goes to the resolver too, and the resolver's
  // error comes back word for word.
  r = tool->call({{"path", "ftp://host/x"}}, ctx);
  EXPECT_EQ(r.error().message, "Unknown reference: ftp://host/x");

  // Without a resolver the reference is refused by its scheme, and is not tried as a file path.
  ReadTool bare({});
  EXPECT_EQ(call_read(bare, {{"path", "tool-output://x"}}).text,
            "\"tool-output://\" references are not available in this conversation: tool-output://x");
  EXPECT_EQ(split_reference_scheme("attachment://report.pdf"), "attachment");
  // A reference scheme is in lower case, longer than one letter and begins with a letter. The web
  // and file schemes are not references even though they have that form.
  for (const char* no : {"Attachment://x", "a://", "1x://y", "http://host", "file:///etc"})
    EXPECT_FALSE(split_reference_scheme(no)) << no;
  // White space around the name is dropped, and the name must then be a single path component: a
  // slash, a step up to the parent folder or nothing but spaces gives no name.
  EXPECT_EQ(reference_name("attachment:// report.pdf", "attachment"), "report.pdf");
  for (const char* no : {"attachment://../notes", "attachment://a/b", "attachment://   "})
    EXPECT_FALSE(reference_name(no, "attachment")) << no;
}

TEST(ReadServices, SetOnlyForTurnsThatReadAndFetchOnlyWithWebFetch) {
  // Declared before the database pools so that it is destroyed after them, and the folder outlives
  // the connections to the file in it.
  TempDir dir;
  db::DbPools pools = db::init_database((dir.path() / "data.db").string());
  chat::ReadServicesInput in{{"openai", "gpt-4o", "k", std::nullopt, std::nullopt}, std::nullopt, {"builtin-bash"}, "c1",
                             std::nullopt, pools, dir.path()};
  llm::AgentConfig options;
  chat::set_up_read_services(in, options);
  // The turn has only the bash tool, so the step must leave the options as they were.
  EXPECT_FALSE(options.vision_service || options.url_fetcher || options.reference_resolver || options.model_accepts_images);

  // The same options can be used again because the first call set nothing in them. Now reading is
  // on but web fetch is not, so everything except the URL fetcher is expected.
  in.turn_tool_ids = {"builtin-read"};
  chat::set_up_read_services(in, options);
  EXPECT_TRUE(options.vision_service) << "an unlisted model counts as taking images and answers questions itself";
  EXPECT_EQ(options.model_accepts_images, true);
  EXPECT_FALSE(options.url_fetcher);
  EXPECT_TRUE(options.reference_resolver);

  // A fresh config, since services set by the call before would still be there and hide that this
  // call leaves them out.
  llm::AgentConfig second;
  in.supports_vision = false;
  in.turn_tool_ids = {"builtin-read", "builtin-web-fetch"};
  // The attachments folder is itself an error here. The step must then go without a resolver and
  // still set up the URL fetcher, which does not depend on that folder.
  in.attachments_dir = std::unexpected(std::string("no folder"));
  chat::set_up_read_services(in, second);
  EXPECT_FALSE(second.vision_service);
  EXPECT_EQ(second.model_accepts_images, false);
  EXPECT_TRUE(second.url_fetcher);
  EXPECT_FALSE(second.reference_resolver);
}

}  // namespace
}  // namespace qm::agent::read::test
