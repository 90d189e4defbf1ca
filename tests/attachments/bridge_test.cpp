// Attachments through the real program's headless bridge with a scripted model: stored once by
// content and sent to the model, a large greyscale scan fitted for it, a large CSV listed in the note with a copy the shell tool can
// read (reused by the next turn), and a stop that ends a turn whose image question the vision
// model never answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "agent-core/documents/images/codec.h"
#include "platform/crypto/base64.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

// Every text part of the last user message of a request, joined.
std::string last_user_text(const plain& body) {
  std::string out;
  for (const auto& m : body["messages"]) {
    if (m["role"] != "user") continue;
    // Cleared at each user message, so that only the text of the last one is left at the end of
    // the loop.
    out.clear();
    // Content may be a plain string or an array of parts. In an array, parts without text, such as
    // images, are passed over.
    if (m["content"].is_string()) out = m["content"].get<std::string>();
    else
      for (const auto& part : m["content"])
        if (part.contains("text")) out += part["text"].get<std::string>() + "\n";
  }
  return out;
}

// Members are destroyed in reverse order, so the event stream, declared last, goes before the
// provider and the bridge it is connected to. It is a pointer because it is only created in SetUp.
struct AttachmentsBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  qm::test::TempFolder work{"attach-work"};
  // A fixed id, which lets the CSV test look for it in the path of the scratch copy.
  std::string conv = "0190f0e0-0000-7000-8000-0000000000a1";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    // The conversation is written straight into the database, so that the settings and messages
    // that name its id find an existing row.
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Attachments', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        conv);
    // Created before a test sends anything, since the tests count and wait for events from their
    // first turn on.
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
  }
  // Sets the tools a conversation may use. The temporary folder becomes the working directory, so
  // a file a test writes there lies inside it.
  void enable(const std::vector<std::string>& tools) {
    b.ok("update_conversation_settings",
         {{"conversationId", conv},
          {"req",
           {{"enabled_mcp_server_ids", tools}, {"permission_mode", "yolo"},
            {"working_directory", work.path().string()}}}});
  }
  // Sends a message and waits for the turn's closing event.
  bool turn(json args) {
    // Noted before sending, so that the wait below starts from this turn's events. Without it, the
    // chat-complete of an earlier turn would end the wait of a second turn at once.
    const std::size_t from = events->events().size();
    // `args` is a copy; callers give only the content and attachments, and the fake provider's
    // address is filled in here.
    args["conversationId"] = conv;
    args["provider"] = "lmstudio";
    args["model"] = "m";
    args["baseUrl"] = provider.base_url();
    b.send_message(args);
    // On a timeout the failure is recorded with the program's log and false is returned, so the
    // caller's ASSERT_TRUE ends the test.
    if (!events->wait_for("chat-complete", {}, std::chrono::seconds(60), from)) {
      ADD_FAILURE() << "no chat-complete; log:\n" << b.log_output();
      return false;
    }
    return true;
  }
  // Counts from the start of the stream, not per turn, so it fits tests that have run a single
  // turn.
  std::size_t count_events(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events->events()) n += e.name == name;
    return n;
  }
};

TEST_F(AttachmentsBridge, IdenticalFilesAreStoredOnceAndEveryAttachmentReachesTheModel) {
  provider.reply(text_reply("Seen."));
  const std::string png = agent::read::test::png_of(40, 40);
  const std::string png64 = crypto::base64_encode(std::string_view(png));
  // The two text files differ only in name, and the image is given as a data URL. The scan test
  // gives bare base64 instead, so both forms are covered.
  ASSERT_TRUE(turn({{"content", "Compare these"},
                    {"files",
                     {{{"name", "a.txt"}, {"content", "identical words"}, {"mimeType", "text/plain"}},
                      {{"name", "b.txt"}, {"content", "identical words"}, {"mimeType", "text/plain"}}}},
                    {"images", {{{"name", "p.png"}, {"base64", "data:image/png;base64," + png64}, {"mimeType", "image/png"}}}}}));
  // The events arrive before the turn closes.
  EXPECT_EQ(count_events("attachment-update"), 3u);
  const std::string user = b.db().query_scalar<std::string>(
      "SELECT id FROM messages WHERE conversation_id = ? AND sender_type = 'user'", conv);
  // The message keeps a link for each of its three attachments, even though two of them share
  // their content.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>(
                "SELECT COUNT(*) FROM message_attachments ma JOIN files f ON f.id = ma.attachment_id "
                "WHERE ma.message_id = ?",
                user),
            3);
  // Counts distinct paths, not rows: a.txt and b.txt may each have a record as long as both point
  // to one stored file. With the image that makes 2.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(DISTINCT storage_path) FROM files"), 2);
  std::size_t stored = 0;
  // The folder is counted as well, since the database could name two paths while a stray third
  // copy lay on disk.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(b.app_data() / "attachments" / "files")) ++stored;
  EXPECT_EQ(stored, 2u) << "one text file and one image";

  // The turn's request (others of the program, such as the title, carry no attachments).
  std::string body;
  // Requests are searched by their content, not by position, because the program may send others
  // around this one.
  for (const auto& r : provider.requests())
    if (r.body.find("Compare these") != std::string::npos && r.body.find("identical words") != std::string::npos)
      body = r.body;
  ASSERT_FALSE(body.empty());
  std::size_t texts = 0;
  // Storing once must not mean sending once: the text has to appear two times, for a.txt and for
  // b.txt. Moving on by one character after each hit keeps the search from finding the same place
  // again.
  for (auto at = body.find("identical words"); at != std::string::npos; at = body.find("identical words", at + 1)) ++texts;
  EXPECT_EQ(texts, 2u) << body.substr(0, 2000);
  EXPECT_NE(body.find(png64), std::string::npos) << "the image goes as it came: it already fits";
  EXPECT_NE(body.find("image/png"), std::string::npos);
}

// A 12000 by 12000 greyscale scan (144 MB of pixels at a byte each) reaches the model fitted,
// as a 2000 by 2000 JPEG, instead of being dropped from the message.
TEST_F(AttachmentsBridge, ALargeGreyscaleScanReachesTheModelFitted) {
  provider.reply(text_reply("A page."));
  const std::string scan = agent::read::test::grey_scan(12000);
  // The image is sent as bare base64, without a data URL prefix; its type comes from `mimeType`
  // alone.
  ASSERT_TRUE(turn({{"content", "Read this scan"},
                    {"images", {{{"name", "scan.png"}, {"base64", crypto::base64_encode(std::string_view(scan))},
                                 {"mimeType", "image/png"}}}}}));
  std::optional<plain> sent;
  // Goes through the requests that carry this message and keeps the image part found. Content that
  // is a plain string cannot hold an image, so only arrays are searched.
  for (const auto& r : provider.requests()) {
    if (r.body.find("Read this scan") == std::string::npos) continue;
    const plain body = plain::parse(r.body);
    for (const auto& m : body["messages"])
      if (m["role"] == "user" && m["content"].is_array())
        for (const auto& part : m["content"])
          if (part.value("type", "") == "image_url") sent = part;
  }
  ASSERT_TRUE(sent) << "no image reached the model; log:\n" << b.log_output();
  const std::string url = (*sent)["image_url"]["url"];
  // The scan went in as PNG, so a JPEG prefix here already shows that it was encoded anew and not
  // passed through.
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 60);
  auto bytes = crypto::base64_decode(url.substr(prefix.size()));
  ASSERT_TRUE(bytes);
  // The size is read from the bytes that were sent, not from anything the program reports about
  // them.
  auto dims = documents::images::read_dimensions(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(dims);
  EXPECT_EQ(dims->width, 2000u);
  EXPECT_EQ(dims->height, 2000u);
  EXPECT_EQ(b.log_output().find("Dropping image scan.png"), std::string::npos);
}

TEST_F(AttachmentsBridge, ALargeCsvIsListedWithItsBashCopyWhichTheNextTurnReuses) {
  enable({"builtin-read", "builtin-bash"});
  provider.reply(text_reply("Noted."));
  std::string csv = "id,amount\n";
  // Row 0 reads "0,0.25,some label text" and row 399 reads "399,2793.25,some label text", as 399 *
  // 7 = 2793. The first is looked for in the preview below; the last must not appear anywhere in
  // the message.
  for (int i = 0; i < 400; ++i) csv += std::to_string(i) + "," + std::to_string(i * 7) + ".25,some label text\n";
  ASSERT_TRUE(turn({{"content", "Sum the amounts"},
                    {"files", {{{"name", "ledger.csv"}, {"content", csv}, {"mimeType", "text/csv"}}}}}));
  // Parsing the body undoes the JSON escaping, so the searches in `text` can use plain quotes and
  // real line breaks.
  const plain first = plain::parse(provider.requests().at(0).body);
  const std::string text = last_user_text(first);
  // The size in the note is that of the whole file in bytes, not of the preview.
  ASSERT_NE(text.find("<attachment name=\"ledger.csv\" mime=\"text/csv\" size=\"" + std::to_string(csv.size()) + "\""),
            std::string::npos)
      << text.substr(0, 3000);
  EXPECT_EQ(text.find("399,2793.25"), std::string::npos) << "the file itself is not inlined";
  EXPECT_NE(text.find("preview=\"id,amount\n0,0.25,some label text\n"), std::string::npos);
  const auto at = text.find("bash_path=\"");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 3000);
  // 11 is the length of bash_path=" with its opening quote, so the path runs from there up to the
  // next quote.
  const std::string copy = text.substr(at + 11, text.find('"', at + 11) - at - 11);
  EXPECT_TRUE(copy.ends_with("-ledger.csv")) << copy;
  EXPECT_NE(copy.find(conv), std::string::npos) << "the copy is in the conversation's scratch folder";
  EXPECT_EQ(qm::test::read_file(copy), csv);
  struct stat before{};
  // Remembers which file on disk the first turn made, for the comparison after the second.
  ASSERT_EQ(::stat(copy.c_str(), &before), 0);

  ASSERT_TRUE(turn({{"content", "And the average?"}}));
  const std::string second = last_user_text(plain::parse(provider.requests().at(1).body));
  EXPECT_EQ(second.find("<attachments"), std::string::npos) << "the new message has no attachments";
  // The raw body holds the whole history, while last_user_text above sees just the new message.
  // Here the quotes are still JSON-escaped, hence the backslashes in the search text.
  const std::string whole = provider.requests().at(1).body;
  EXPECT_NE(whole.find("bash_path=\\\"" + copy + "\\\""), std::string::npos)
      << "the earlier message's note names the same copy";
  struct stat after{};
  ASSERT_EQ(::stat(copy.c_str(), &after), 0);
  // The inode number identifies the file itself. A new file put in place under the same name would
  // have its own number, even with equal content.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the copy was reused, not written again";
}

TEST_F(AttachmentsBridge, AStopEndsATurnWhoseImageQuestionIsNeverAnswered) {
  enable({"builtin-read"});
  const auto picture = work.write("chart.png", agent::read::test::png_of(64, 64));
  Reply never;
  never.stall_after_pieces = true;  // the vision request: headers, then nothing
  // The replies are used in order: the model first asks for the read tool with a question about
  // the picture, and the request that this causes gets the reply that stalls.
  provider.replies({tool_step(tool_call("call_q", "read",
                                        plain{{"path", picture.string()}, {"question", "What does it show?"}}.dump())),
                    never});
  const std::size_t from = events->events().size();
  // Sent directly and not through turn(), which would block until chat-complete; that event is not
  // due before the stop below.
  b.send_message({{"conversationId", conv}, {"content", "Describe the chart"}, {"provider", "lmstudio"},
                  {"model", "m"}, {"baseUrl", provider.base_url()}});
  // The second request is the sign that the tool is now waiting for its answer. Stopping earlier
  // could end the turn before the image question was ever sent.
  ASSERT_TRUE(qm::test::wait_until([&] { return provider.requests().size() >= 2; }, std::chrono::seconds(30)))
      << b.log_output();
  EXPECT_NE(provider.requests()[1].body.find("What does it show?"), std::string::npos) << "the vision request";
  // True means a turn was running and has been told to stop; the same call at the end of the test
  // returns false.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  // Far below the question's own 120 s limit.
  auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(30), from);
  ASSERT_TRUE(complete) << b.log_output();
  // A third request would mean that the tool's result had been passed back to the model after the
  // stop.
  EXPECT_EQ(provider.requests().size(), 2u) << "the model is not asked again";
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(false)) << "nothing runs any more";
}

}  // namespace
}  // namespace qm::library_test
