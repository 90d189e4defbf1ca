// Server output as the model reads it: tool results with structured content and images,
// resource contents with their cuts and saved blobs, and prompts.

#include <sys/stat.h>

#include <fstream>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/mcp/results.h"
#include "platform/crypto/base64.h"
#include "tests/mcp_client/fake_mcp.h"

namespace qm::test {
namespace {

namespace img = documents::images;

// Feeds JSON shaped like server answers to the render and format functions and compares the
// resulting text, mostly byte for byte. Pictures are built in steps: a pixel pattern is encoded as
// PNG or JPEG, then cut or patched for the damaged cases, and wrapped in base64 where it travels
// inside JSON. Where the output contains a decoder's message or a generated file name, only the
// fixed parts around it are compared. The blob tests also write to a temporary folder and look at
// what was saved there.
std::string b64(std::string_view bytes) { return crypto::base64_encode(bytes); }

img::Image gradient(std::uint32_t w, std::uint32_t h, int channels) {
  // The width is widened before multiplying, so the byte count is not computed in 32 bits. A 40 by
  // 40 picture with 3 channels takes 4800 bytes.
  img::Image i{w, h, channels, std::vector<std::uint8_t>(std::size_t(w) * h * channels)};
  // A repeatable pattern that wraps at 256: byte 36 is 252, byte 37 is 259 - 256 = 3.
  for (std::size_t k = 0; k < i.pixels.size(); ++k) i.pixels[k] = static_cast<std::uint8_t>(k * 7);
  return i;
}

std::string png(std::uint32_t w, std::uint32_t h) { return *img::encode_png(gradient(w, h, 3)); }
std::string jpeg(std::uint32_t w, std::uint32_t h) { return *img::encode_jpeg(gradient(w, h, 3), 85); }
// A sound header whose pixel data is cut off.
std::string damaged_png() { return png(40, 40).substr(0, 60); }
// A PNG header that claims 15000 by 15000 pixels (675 MB decoded), with no data behind it.
std::string huge_png() {
  // 33 bytes are the 8-byte PNG signature plus the complete header chunk: 4 bytes of length, 4 of
  // type, 13 of data and 4 of CRC.
  std::string p = png(40, 40).substr(0, 33);
  // Writes a 32-bit number with its highest byte first, as PNG stores them: 15000 becomes 00 00 3a
  // 98.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  // The header data starts at 8 + 4 + 4 = 16 with the width, followed by the height at 20.
  put(16, 15000);
  put(20, 15000);
  // The header chunk's CRC over its type and data, so that readers accept it.
  std::uint32_t crc = 0xffffffffu;
  // Bytes 12 to 28 are the 4 type bytes and 13 data bytes; the chunk's length is not part of its
  // CRC. This has to run after both sizes are patched.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<std::uint8_t>(p[i]);
    // The bracket on the right is all ones if the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  // CRC-32 ends by inverting all bits; the result replaces the old value right behind the data.
  put(29, ~crc);
  return p;
}

Json text_item(const std::string& t) { return Json{{"type", "text"}, {"text", t}}; }
// The data goes in as given, without encoding, so that cases can pass broken base64.
Json image_item(const std::string& mime, const std::string& data) {
  return Json{{"type", "image"}, {"mimeType", mime}, {"data", data}};
}

TEST(McpRenderContentItem, HoldsOverTheHeaderOnlyImageCheck) {
  // A picture whose header is sound but whose data is damaged never reaches the model as an
  // image: it is decoded first and becomes the bracketed note.
  const std::string note = mcp::render_content_item(image_item("image/png", b64(damaged_png())));
  EXPECT_TRUE(note.starts_with("[The tool returned an image (image/png) that could not be decoded: could not decode image: "))
      << note;
}

TEST(McpRenderContentItem, KindsAndImageEdgeCases) {
  const std::string small_png = png(40, 40);
  std::string wrapped = b64(small_png);
  // The step counts just one of the two inserted bytes, so the first line has 60 characters and
  // later full ones 59. Breaks therefore also fall inside base64's groups of four, and the decoder
  // has to skip them rather than decode line by line.
  for (std::size_t at = 60; at < wrapped.size(); at += 61) wrapped.insert(at, "\r\n");
  struct Case {
    const char* name;
    Json item;
    std::string expected_prefix;
    bool whole = false;  // the expected text is the whole output
  };
  // SVG is recognised whatever its letter case and passes through with its data unread, while
  // other images must decode or become a bracketed note. An embedded resource gets the "data:"
  // form only when it names a type; without one the output is just its URI and content. Audio is
  // passed on without a check.
  const std::vector<Case> cases = {
      {"text", text_item("hello"), "hello", true},
      {"svg in capitals passes undecoded", image_item("IMAGE/SVG+XML", "not even base64!"),
       "data:IMAGE/SVG+XML;base64,not even base64!", true},
      {"line breaks in base64", image_item("image/png", wrapped), "data:image/png;base64,"},
      {"invalid base64", image_item("image/png", "abc"),
       "[The tool returned an image (image/png) that could not be decoded: invalid base64: "},
      {"not an image", image_item("image/png", b64("plain text, no picture")),
       "[The tool returned an image (image/png) that could not be decoded: unknown image format]", true},
      {"huge dimensions", image_item("image/png", b64(huge_png())),
       "[The tool returned an image (image/png) that could not be decoded: "},
      {"audio unchanged", Json{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "AAAA"}},
       "data:audio/wav;base64,AAAA", true},
      {"embedded text resource with type",
       Json{{"type", "resource"}, {"resource", {{"uri", "x://a"}, {"mimeType", "text/plain"}, {"text", "body"}}}},
       "data:text/plain;x://a:body", true},
      {"embedded blob without type", Json{{"type", "resource"}, {"resource", {{"uri", "x://b"}, {"blob", "QUJD"}}}},
       "x://b:QUJD", true},
      {"resource link", Json{{"type", "resource_link"}, {"uri", "x://c"}, {"name", "c"}}, "[resource link] x://c",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = mcp::render_content_item(c.item);
    // Prefix cases are those whose tail is a long encoded picture or the decoder's own wording.
    if (c.whole) EXPECT_EQ(got, c.expected_prefix);
    else EXPECT_TRUE(got.starts_with(c.expected_prefix)) << got.substr(0, 200);
  }
}

TEST(McpNormalizeImage, DecodesWhatWouldPassAndRewritesPngs) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected_mime;  // none: an error
    bool reencoded = false;
    std::string error_prefix;
  };
  // A small PNG is written again even though it needs no shrinking, whereas a small JPEG keeps its
  // bytes. Both damaged PNGs have a readable header, so the errors prove that the pixel data is
  // really decoded.
  const std::vector<Case> cases = {
      {"small PNG is written again", png(40, 40), "image/png", true, ""},
      {"small JPEG passes unchanged", jpeg(40, 40), "image/jpeg", false, ""},
      {"damaged PNG", damaged_png(), std::nullopt, false, "could not decode image: "},
      {"huge header", huge_png(), std::nullopt, false, "could not decode image: "},
      {"not an image", "hello", std::nullopt, false, "unknown image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = img::normalize_image_for_model(c.bytes);
    if (!c.expected_mime) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
      // A failed result has no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mime_type, *c.expected_mime);
    EXPECT_EQ(r->reencoded, c.reencoded);
    // Bytes are compared only when the picture passed unchanged; a rewritten PNG may be encoded
    // differently from its source.
    if (!c.reencoded) {
      EXPECT_EQ(r->data, c.bytes);
    }
    // Each case that succeeds starts at 40 by 40, so this shows that nothing was resized.
    EXPECT_EQ(r->width, 40u);
  }
}

TEST(McpFormatToolResult, StructuredContentAndItems) {
  const Json big_value = std::string(32000 - 2, 'x');  // serialised with its quotes: 32000 bytes
  // 31999 characters and two quotes make 32001 bytes, one over the limit.
  const Json over_value = std::string(32000 - 1, 'x');
  // "é" (2 bytes) straddling byte 32000 of the serialised text: the opening quote, 31998
  // ASCII bytes, then the character at bytes 31999 and 32000 (zero-based).
  const Json straddle = std::string(31998, 'y') + "\xc3\xa9" + "tail";
  struct Case {
    const char* name;
    Json result;
    std::string expected;
    bool is_error = false;
  };
  // The structured block is left out when a text item already carries the same value. The
  // comparison is made on parsed JSON, so key order does not matter, but 1.0 and 1 differ. A plain
  // string matches after trimming, though the text itself keeps its blanks. Text that does not
  // parse simply carries nothing. In the straddling case 1 + 31998 = 31999 bytes are kept, yet the
  // attribute still says 32000: it names the limit, not the length of what is left.
  const std::vector<Case> cases = {
      {"empty result", Json::object(), ""},
      {"carried by compact JSON text",
       {{"content", {text_item(R"({"b":2,"a":[1,2]})")}}, {"structuredContent", {{"a", {1, 2}}, {"b", 2}}}},
       R"({"b":2,"a":[1,2]})"},
      {"integer never equals float",
       {{"content", {text_item("1.0")}}, {"structuredContent", 1}},
       "1.0\n<structured_content>\n1\n</structured_content>"},
      {"string carried after trimming", {{"content", {text_item(" hello ")}}, {"structuredContent", "hello"}},
       " hello "},
      {"indented block when nothing carries it",
       {{"content", {text_item("see below"), text_item("not json {")}}, {"structuredContent", {{"k", 1}}}},
       "see below\nnot json {\n<structured_content>\n{\n  \"k\": 1\n}\n</structured_content>"},
      {"exactly 32000 bytes whole", {{"structuredContent", big_value}},
       "<structured_content>\n" + big_value.dump() + "\n</structured_content>"},
      {"32001 bytes cut", {{"structuredContent", over_value}},
       "<structured_content truncated_at_chars=\"32000\">\n" + over_value.dump().substr(0, 32000) +
           "\n</structured_content>"},
      {"straddling character dropped whole", {{"structuredContent", straddle}},
       "<structured_content truncated_at_chars=\"32000\">\n\"" + std::string(31998, 'y') +
           "\n</structured_content>"},
      {"error flag", {{"content", {text_item("bad")}}, {"isError", true}}, "bad", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mcp::format_tool_result(c.result);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.is_error, c.is_error);
  }
}

TEST(McpResourceContents, TextsBlobsAndTheirLimits) {
  TempFolder dir("mcp-blobs");
  // The "out" folder does not exist yet; saving the first blob has to create it.
  const mcp::ResourceBlobStore store{dir / "out", "tool-output"};
  // 20 * 1024 * 1024 bytes, the largest blob that is still saved. One case appends a single byte
  // to get over the limit.
  const std::string at_limit(20971520, '\x01');
  struct Case {
    const char* name;
    Json contents;
    bool with_store;
    std::string expected;  // "*" stands for the new file's name
  };
  const std::string t64000(64000, 'a');
  // A missing type reads as text/plain for text and application/octet-stream for a blob. Blanks
  // around base64 are ignored, but missing padding is refused. Sizes are those of the decoded
  // bytes: "QUJD" counts as 3. The file ending follows the type exactly as spelled, so "image/png"
  // gives .png and "IMAGE/PNG" gives .bin. Cut text reports both the limit and its full length,
  // while an oversized blob is not saved even in part.
  const std::vector<Case> cases = {
      {"empty", Json::array(), true, "[the server returned no content for this resource]"},
      {"text without type", {{{"uri", "x://t"}, {"text", "hi"}}}, true,
       "<resource uri=\"x://t\" mime=\"text/plain\">\nhi\n</resource>"},
      {"text of 64000 bytes whole", {{{"uri", "x://t"}, {"mimeType", "text/markdown"}, {"text", t64000}}}, true,
       "<resource uri=\"x://t\" mime=\"text/markdown\">\n" + t64000 + "\n</resource>"},
      {"text of 64001 bytes cut", {{{"uri", "x://t"}, {"text", t64000 + "b"}}}, true,
       "<resource uri=\"x://t\" mime=\"text/plain\" truncated_at_chars=\"64000\" total_chars=\"64001\">\n" + t64000 +
           "\n</resource>"},
      {"missing padding", {{{"uri", "x://b"}, {"mimeType", "image/png"}, {"blob", "QUJ"}}}, true,
       "[resource x://b (image/png): invalid base64 blob, not shown]"},
      {"over the limit", {{{"uri", "x://b"}, {"blob", b64(at_limit + "z")}}}, true,
       "[resource x://b (application/octet-stream, 20971521 bytes): larger than the 20971520-byte limit, not saved]"},
      {"no store", {{{"uri", "x://b"}, {"mimeType", "image/png"}, {"blob", "QUJD"}}}, false,
       "[resource x://b (image/png, 3 bytes): binary content not shown (no file store configured)]"},
      {"saved png", {{{"uri", "x://p"}, {"mimeType", "image/png"}, {"blob", " QUJD\n"}}}, true,
       "[resource x://p (image/png, 3 bytes) saved to tool-output://*.png]"},
      {"text/csv saved as txt", {{{"uri", "x://c"}, {"mimeType", "text/csv"}, {"blob", "QUJD"}}}, true,
       "[resource x://c (text/csv, 3 bytes) saved to tool-output://*.txt]"},
      {"type in capitals is bin", {{{"uri", "x://c"}, {"mimeType", "IMAGE/PNG"}, {"blob", "QUJD"}}}, true,
       "[resource x://c (IMAGE/PNG, 3 bytes) saved to tool-output://*.bin]"},
      {"exactly at the limit is saved", {{{"uri", "x://l"}, {"blob", b64(at_limit)}}}, true,
       "[resource x://l (application/octet-stream, 20971520 bytes) saved to tool-output://*.bin]"},
      {"two items", {{{"uri", "x://1"}, {"text", "a"}}, {{"uri", "x://2"}, {"text", "b"}}}, true,
       "<resource uri=\"x://1\" mime=\"text/plain\">\na\n</resource>\n<resource uri=\"x://2\" mime=\"text/plain\">\nb\n</resource>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got =
        mcp::render_resource_contents(c.contents, c.with_store ? std::optional(store) : std::nullopt);
    // The text before the star must match exactly, so the star's position in the expected text is
    // also where the file name starts in the output.
    auto star = c.expected.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(got, c.expected);
      continue;
    }
    ASSERT_TRUE(got.starts_with(c.expected.substr(0, star))) << got;
    const std::string file = got.substr(star, got.size() - star - 1);  // up to the closing "]"
    EXPECT_TRUE(file.starts_with("mcp-resource-")) << file;
    // What follows the star is the file ending and the closing bracket, for example ".png]".
    EXPECT_TRUE(got.ends_with(c.expected.substr(star + 1))) << got;
    // The saved file holds the decoded bytes.
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(store.folder / file, ec), 0u) << file;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
  // The mask removes the file type bits. What remains must be access for the owner alone, since
  // saved blobs may hold private content.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(McpResourceContents, WithoutASchemeTheReferenceIsTheFullPath) {
  TempFolder dir("mcp-blobs");
  // With no scheme to build a reference from, the note has to give the real location of the file.
  const mcp::ResourceBlobStore store{dir.path(), std::nullopt};
  const std::string got = mcp::save_resource_blob("x://p", "application/pdf", "QUJD", store);
  const std::string prefix = "[resource x://p (application/pdf, 3 bytes) saved to " + dir.str() + "/mcp-resource-";
  ASSERT_TRUE(got.starts_with(prefix)) << got;
  EXPECT_TRUE(got.ends_with(".pdf]")) << got;
  // 10 is the length of " saved to ", so this is the first character of the path. The length used
  // below leaves out the closing bracket.
  const std::size_t at = got.find(" saved to ") + 10;
  std::ifstream in(got.substr(at, got.size() - at - 1));
  std::string body((std::istreambuf_iterator<char>(in)), {});
  // "QUJD" is base64 for these three bytes; the file must hold them decoded, not the text that was
  // sent.
  EXPECT_EQ(body, "ABC");
}

TEST(McpPromptMessages, RolesAndCut) {
  auto msg = [](const char* role, Json content) { return Json{{"role", role}, {"content", std::move(content)}}; };
  // Two of these with the blank line between them make 80002 bytes, so the cut at 64000 falls
  // 23998 bytes into the second message.
  const std::string long_text(40000, 'p');
  struct Case {
    const char* name;
    Json messages;
    std::string expected;
  };
  // Role prefixes depend on the whole conversation: a single assistant message puts "User: " or
  // "Assistant: " before each of the messages, while user messages alone get none. Images and
  // audio shrink to a bracketed word, a blob to its URI in brackets and a link to the bare URI,
  // whereas a text resource contributes its body.
  const std::vector<Case> cases = {
      {"user only, no prefixes",
       {msg("user", text_item("hello")), msg("user", image_item("image/png", "x")),
        msg("user", Json{{"type", "resource"}, {"resource", {{"uri", "x://b"}, {"blob", "QUJD"}}}}),
        msg("user", Json{{"type", "resource_link"}, {"uri", "x://l"}})},
       "hello\n\n[image]\n\n[x://b]\n\nx://l"},
      {"one assistant message prefixes all",
       {msg("user", text_item("q")), msg("assistant", Json{{"type", "audio"}, {"data", "A"}}),
        msg("user", Json{{"type", "resource"}, {"resource", {{"uri", "x://t"}, {"text", "body"}}}})},
       "User: q\n\nAssistant: [audio]\n\nUser: body"},
      {"cut at 64000 without a marker", {msg("user", text_item(long_text)), msg("user", text_item(long_text))},
       (long_text + "\n\n" + long_text).substr(0, 64000)},
      {"no messages", Json::array(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp::format_prompt_messages(Json{{"messages", c.messages}}), c.expected);
  }
}

}  // namespace
}  // namespace qm::test
