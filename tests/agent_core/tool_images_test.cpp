/*
 * Covers both ways of handling images in tool results: moving them into the surrounding user
 * message, and turning them into data-URL lines of text and back. The first tests work on
 * histories and strings built by the small helpers below. The later ones send a request through
 * real model classes to a fake server and compare the body it received, or check that a model
 * refuses the image before anything is sent.
 */
#include <gtest/gtest.h>

#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/image_aware.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/responses.h"
#include "agent-core/providers/tool_images.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::providers {
namespace {

using nlohmann::json;

// The detail stays unset and the data is passed through as given, so short markers such as "B1"
// are enough to tell images apart.
Image png(std::string data) {
  Image i;
  i.kind = ImageSourceKind::Base64;
  i.data = std::move(data);
  i.media_type = ImageMediaType::Png;
  return i;
}

// A call_id of nullopt matters to the tests: the notice text then falls back to the result's id.
// An empty name makes the notice leave the name out.
ToolResult result(std::string id, std::optional<std::string> call_id, std::string name,
                  std::vector<ToolResultContent> content) {
  ToolResult r;
  r.id = std::move(id);
  r.call_id = std::move(call_id);
  r.name = std::move(name);
  r.content = std::move(content);
  return r;
}

// The history holds a single user message, at index 0, which is where the tests look for the
// rewritten parts. emplace_back returns a reference to the new element, so the content can be
// filled in place.
std::vector<Message> history_with(std::vector<UserContent> parts) {
  std::vector<Message> h;
  auto& u = std::get<UserMessage>(h.emplace_back(std::in_place_type<UserMessage>));
  u.content = std::move(parts);
  return h;
}

// Both forms of the notice end in this text. What comes before it depends on whether the tool
// result has a name.
const std::string kNoticeTail = ", attached here because tool results cannot carry images on this provider]";

// One part becomes three: the result, the notice and the image. The result had nothing but the
// image, so it receives a placeholder text and does not end up empty.
TEST(ToolResultImages, AnImageOnlyResultLeavesThePlaceholderAndMovesTheImage) {
  auto h = history_with({result("t1", std::nullopt, "", {png("AAAA")})});
  EXPECT_TRUE(move_tool_result_images(h));
  const auto& parts = std::get<UserMessage>(h[0]).content;
  ASSERT_EQ(parts.size(), 3u);
  const auto& r = std::get<ToolResult>(parts[0]);
  ASSERT_EQ(r.content.size(), 1u);
  EXPECT_EQ(std::get<Text>(r.content[0]).text, "[image attached below]");
  EXPECT_EQ(std::get<Text>(parts[1]).text, "[Image output of tool call t1" + kNoticeTail);
  EXPECT_EQ(std::get<Image>(parts[2]).data, "AAAA");
}

TEST(ToolResultImages, NoticesAndImagesFollowEachResultInOrder) {
  Image url;
  url.kind = ImageSourceKind::Url;
  url.data = "https://example.invalid/a.png";
  url.detail = "high";
  // Three cases in one message: a result with text and two images, one with just an image given by
  // URL, and one whose text merely looks like an image. The leading text shows that parts before
  // the results keep their place.
  auto h = history_with({Text{"before"},
                         result("t1", "call-1", "screenshot", {Text{"shot"}, png("B1"), png("B2")}),
                         result("t2", std::nullopt, "read", {url}),
                         result("t3", "c3", "", {Text{"data:image/png;base64,AAAA"}})});
  EXPECT_TRUE(move_tool_result_images(h));
  const auto& parts = std::get<UserMessage>(h[0]).content;
  // The count is 1 text, 3 results, a notice with 2 images for t1, and a notice with 1 image for
  // t2, so 9. The results stay next to each other at 1 to 3, the notices and images come after the
  // last of them, and t3 adds nothing.
  ASSERT_EQ(parts.size(), 9u);
  EXPECT_EQ(std::get<Text>(parts[0]).text, "before");
  const auto& first = std::get<ToolResult>(parts[1]);
  // The result still has its own text once both images are gone, so no placeholder is added.
  ASSERT_EQ(first.content.size(), 1u);
  EXPECT_EQ(std::get<Text>(first.content[0]).text, "shot");
  // Data-URL lines inside text are not touched.
  EXPECT_EQ(std::get<Text>(std::get<ToolResult>(parts[3]).content[0]).text, "data:image/png;base64,AAAA");
  EXPECT_EQ(std::get<Text>(parts[4]).text, "[Image output of `screenshot` (call call-1)" + kNoticeTail);
  EXPECT_EQ(std::get<Image>(parts[5]).data, "B1");
  EXPECT_EQ(std::get<Image>(parts[6]).data, "B2");
  // This result has no call_id, so the id t2 stands in the notice, whereas the notice of the first
  // result shows call-1 and not t1.
  EXPECT_EQ(std::get<Text>(parts[7]).text, "[Image output of `read` (call t2)" + kNoticeTail);
  const auto& moved = std::get<Image>(parts[8]);
  // The image moves with its kind and detail intact; a URL image is not converted on the way.
  EXPECT_EQ(moved.kind, ImageSourceKind::Url);
  EXPECT_EQ(moved.detail, "high");
}

TEST(ToolResultImages, TextOnlyHistoriesAndAssistantMessagesStayUnchanged) {
  auto h = history_with({result("t1", std::nullopt, "", {Text{"fine"}})});
  auto& a = std::get<AssistantMessage>(h.emplace_back(std::in_place_type<AssistantMessage>));
  a.content.emplace_back(std::in_place_type<Text>, "x");
  // The return value tells whether the history was changed, so a history without images in its
  // tool results gives false.
  EXPECT_FALSE(move_tool_result_images(h));
  EXPECT_EQ(std::get<UserMessage>(h[0]).content.size(), 1u);
  EXPECT_EQ(std::get<AssistantMessage>(h[1]).content.size(), 1u);
}

TEST(ToolResultImages, FlattenWritesImagesAsDataUrlLines) {
  Image jpeg = png("J");
  jpeg.media_type = ImageMediaType::Jpeg;
  Image untyped = png("U");
  // An image without a media type is written as image/png, as the row with two images shows.
  untyped.media_type.reset();
  Image url;
  url.kind = ImageSourceKind::Url;
  url.data = "https://x";
  struct Row {
    std::vector<ToolResultContent> parts;
    std::string out;
  };
  // Line ends are normalized and the last newline is dropped. Each image takes the place of the
  // next placeholder line; with more images than placeholders the rest go to the end, and with
  // more placeholders than images the extra ones stay as text. In the third row the JPEG therefore
  // lands between x and y. An image given by URL has no data to write and is left out.
  const std::vector<Row> rows = {
      {{Text{"a\r\nb\n"}}, "a\nb"},
      {{Text{"top"}, png("P")}, "top\ndata:image/png;base64,P"},
      {{Text{"x\n[image attached below]\ny"}, jpeg}, "x\ndata:image/jpeg;base64,J\ny"},
      {{Text{"[image attached below]\n[image attached below]"}, png("P")},
       "data:image/png;base64,P\n[image attached below]"},
      {{Text{"[image attached below]"}, png("P"), untyped}, "data:image/png;base64,P\ndata:image/png;base64,U"},
      {{url, Text{"only"}}, "only"},
      {{Text{"a"}, Text{"b"}}, "a\nb"},
      {{}, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(flatten_tool_output(row.parts), row.out);
}

TEST(ToolResultImages, ScanFindsOnlyWellFormedImageLines) {
  struct Row {
    std::string in;
    // nullopt stands for input in which no image line was found, as opposed to a text that was
    // rewritten.
    std::optional<std::string> text;
    std::vector<std::pair<std::string, std::string>> images;
  };
  // An image must fill its line, apart from blanks around it. A space inside the data, an svg
  // type, an extra parameter or empty data disqualifies it. The type is reported in lower case:
  // IMAGE/PNG comes back as image/png in the third row, where data:image/ also occurs in lower
  // case, while the second row, without that, finds nothing. Blanks around an ordinary line, like
  // " b ", are kept.
  const std::vector<Row> rows = {
      {"no images here", std::nullopt, {}},
      {"data:IMAGE/PNG;base64,AAAA", std::nullopt, {}},
      {"see data:image/ below\ndata:IMAGE/PNG;base64,AAAA", "see data:image/ below\n[image attached below]",
       {{"image/png", "AAAA"}}},
      {"  data:image/webp;base64,Ab+/=  \r\nafter\n", "[image attached below]\nafter", {{"image/webp", "Ab+/="}}},
      {"data:image/png;base64,AA AA", std::nullopt, {}},
      {"data:image/svg+xml;base64,AAAA", std::nullopt, {}},
      {"data:image/png;charset=x;base64,AAAA", std::nullopt, {}},
      {"data:image/png;base64,", std::nullopt, {}},
      {"a\ndata:image/gif;base64,R0\n b \ndata:image/jpeg;base64,/9j",
       "a\n[image attached below]\n b \n[image attached below]", {{"image/gif", "R0"}, {"image/jpeg", "/9j"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    auto got = extract_data_url_images(row.in);
    // Both functions are run on the same input because they must agree on what counts as an image.
    // One gives the text and raw pairs, the other ready tool result parts.
    auto parts = split_tool_output_images(row.in);
    ASSERT_EQ(got.has_value(), row.text.has_value());
    ASSERT_EQ(parts.has_value(), row.text.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, *row.text);
    ASSERT_EQ(got->second.size(), row.images.size());
    // The parts are the rewritten text followed by the images, hence one more than the images and
    // the index shifted by one below.
    ASSERT_EQ(parts->size(), row.images.size() + 1);
    EXPECT_EQ(std::get<Text>((*parts)[0]).text, *row.text);
    for (std::size_t i = 0; i < row.images.size(); ++i) {
      EXPECT_EQ(got->second[i].mime, row.images[i].first);
      EXPECT_EQ(got->second[i].data, row.images[i].second);
      const auto& image = std::get<Image>((*parts)[i + 1]);
      EXPECT_EQ(image.kind, ImageSourceKind::Base64);
      EXPECT_EQ(image.data, row.images[i].second);
      EXPECT_EQ(image_mime(*image.media_type), row.images[i].first);
      EXPECT_FALSE(image.detail);
    }
    // Splitting and flattening give the text back in its normal form.
    EXPECT_EQ(flatten_tool_output(*parts).find("[image attached below]"), std::string::npos);
  }
}

// A request whose tool result carries an image, as the runtime builds it.
CompletionRequest request_with_image() {
  CompletionRequest r;
  auto& u = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
  u.content.emplace_back(std::in_place_type<ToolResult>,
                         result("call_9", std::nullopt, "", {Text{"took a screenshot"}, png("iVBOR")}));
  return r;
}

// The expected rewrite of request_with_image() in chat form: the tool message keeps its text, and
// the image follows in a user message behind its notice. The models that rewrite are all compared
// with this one value.
const json kRewrittenMessages = json::parse(R"([
  {"role": "tool", "tool_call_id": "call_9", "content": "took a screenshot"},
  {"role": "user", "content": [
    {"type": "text", "text": "[Image output of tool call call_9, attached here because tool results cannot carry images on this provider]"},
    {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBOR"}}
  ]}
])");

// Each test gets a fresh server, so requests counted or read in one test cannot come from another.
class ImageRewriteOnTheWire : public ::testing::Test {
 protected:
  testing::FakeProvider server;
  void SetUp() override {
    testing::Reply reply;
    reply.content_type = "application/json";
    reply.pieces = {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"I see it."},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})"};
    server.reply(reply);
  }
};

TEST_F(ImageRewriteOnTheWire, AWrappedProviderReceivesTheImageInTheUserMessage) {
  // The wrapper does the rewriting; the same inner class used bare refuses this request, as the
  // last test shows.
  ImageAwareModel<ChatCompletionsModel> model(
      ChatCompletionsModel(ChatMember::Together, OpenAiClient{server.base_url(), "k", build_http_client()}, "m"));
  auto result = model.completion(request_with_image(), {}).get();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(std::get<Text>(result->choice[0]).text, "I see it.");
  EXPECT_EQ(json::parse(server.last_request().body)["messages"], kRewrittenMessages);
  // The streamed operation sends the same rewritten history.
  auto stream = model.stream(request_with_image(), {}).get();
  // The stream is opened but not read, since the reply is a plain JSON body and what matters here
  // is the request that was sent.
  ASSERT_TRUE(stream) << stream.error().display();
  json body = json::parse(server.last_request().body);
  EXPECT_EQ(body["messages"], kRewrittenMessages);
  EXPECT_EQ(body["stream"], true);
}

TEST_F(ImageRewriteOnTheWire, TheCompatModelRewritesInBothOperations) {
  // The base URL ends in a slash, and the path checked below shows that joining it with the
  // endpoint does not double the slash.
  OpenAiCompatModel model(*build_openai_client(server.base_url() + "/v1/", "k", build_http_client()), "m");
  ASSERT_TRUE(model.completion(request_with_image(), {}).get());
  EXPECT_EQ(server.last_request().path, "/v1/chat/completions");
  EXPECT_EQ(json::parse(server.last_request().body)["messages"], kRewrittenMessages);
  // The stream asks for usage in the same history shape.
  auto stream = model.stream(request_with_image(), {}).get();
  ASSERT_TRUE(stream);
  json body = json::parse(server.last_request().body);
  EXPECT_EQ(body["messages"], kRewrittenMessages);
  EXPECT_EQ(body["stream_options"], json::parse(R"({"include_usage":true})"));
}

TEST_F(ImageRewriteOnTheWire, UnwrappedModelsRefuseOrKeepTheImage) {
  ChatCompletionsModel bare(ChatMember::Together, OpenAiClient{server.base_url(), "k", build_http_client()}, "m");
  auto refused = bare.completion(request_with_image(), {}).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "RequestError: OpenAI Chat Completions does not support images in tool results. Tool results must be text.");
  ChatCompletionsModel router(ChatMember::OpenRouter, OpenAiClient{server.base_url(), "k", build_http_client()}, "m");
  EXPECT_EQ(router.completion(request_with_image(), {}).get().error().message,
            "OpenRouter does not support images in tool results");
  // Both refusals happen before any traffic: the server has seen no request at all after the two
  // calls.
  EXPECT_TRUE(server.requests().empty());

  // The Responses API takes the image inside the tool result, so no rewrite runs for it.
  ResponsesModel responses(ResponsesFlavor::OpenAi, OpenAiClient{server.base_url(), "k", build_http_client()}, "gpt-5");
  // From here on the bodies are built without sending them, so the server plays no part.
  auto body = responses.request_body(request_with_image(), false);
  ASSERT_TRUE(body);
  // Writing the input out and parsing it again gives the plain json type on both sides, where the
  // order of an object's keys does not count.
  EXPECT_EQ(json::parse((*body)["input"].dump()), json::parse(R"([{"type":"function_call_output","call_id":"call_9",
    "output":[{"type":"input_text","text":"took a screenshot"},
              {"type":"input_image","image_url":"data:image/png;base64,iVBOR","detail":"auto"}]}])"));
  ResponsesModel xai(ResponsesFlavor::Xai, OpenAiClient{server.base_url(), "k", build_http_client()}, "grok-4");
  EXPECT_EQ(xai.request_body(request_with_image(), false).error().message, "xAI does not support images in tool results");
}

}  // namespace
}  // namespace qm::providers
