/*
 * Checks how a provider name and a text choose a page layout, how a text is split into a head,
 * drawn middle frames and a tail, what frames cost in tokens, and how an archive goes to JSON and
 * back. Most splitting cases use numbered_lines, where a line takes one row, so the expected
 * frames and drops follow from the rows per page. The last test joins the steps: it stores an
 * archive without frames, rebuilds it, and compares it with the output of child processes.
 */
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "agent-core/snapcompact/archive.h"
#include "agent-core/snapcompact/text.h"
#include "platform/crypto/base64.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"

namespace qm::snapcompact {
namespace {

// `count` short lines, each distinct, one per source line; each wraps to exactly one line.
std::string numbered_lines(std::size_t count, std::size_t first = 0) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(ProviderFamily, FirstWordInOrderDecides) {
  struct Case {
    const char* provider;
    ProviderFamily family;
  };
  const Case cases[] = {
      {"anthropic", ProviderFamily::Anthropic},     {"Custom_Anthropic", ProviderFamily::Anthropic},
      {"AWS-BEDROCK", ProviderFamily::Anthropic},   {"vertex-anthropic", ProviderFamily::Anthropic},
      {"gemini", ProviderFamily::Gemini},           {"Google", ProviderFamily::Gemini},
      {"azure-gemini", ProviderFamily::Gemini},     {"vertex", ProviderFamily::Gemini},
      {"custom_openai", ProviderFamily::OpenAI},    {"AZURE", ProviderFamily::OpenAI},
      {"codex", ProviderFamily::OpenAI},            {"openrouter", ProviderFamily::Other},
      {"", ProviderFamily::Other},                  {"ANTHROPİC", ProviderFamily::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_family(c.provider), c.family) << c.provider;
}

TEST(LayoutChoice, FamilyScriptAndCoverage) {
  const std::string latin(300, 'a');
  std::string japanese;
  for (int i = 0; i < 40; ++i) japanese += "\u3053\u308C\u306F\u65E5\u672C\u8A9E ";
  std::string korean;
  for (int i = 0; i < 40; ++i) korean += "\uD55C\uAD6D\uC5B4 ";
  // Seven ideographs among 2007 characters must not change the layout, whereas the Japanese text,
  // with 120 ideographs in 280 characters, must.
  std::string seven_han = std::string(2000, 'a') + "\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06";
  // Supplementary-plane pictographs: neither font has them. 6 % of a Latin text.
  std::string poorly_covered;
  for (int i = 0; i < 50; ++i) poorly_covered += std::string(15, 'a') + "\U0001F600";
  // One character in 26 is uncovered here, about 3.8 %, against one in 16 above, about 6.3 %. The
  // limit that switches to the pixel font layout lies between the two.
  std::string well_covered;
  for (int i = 0; i < 50; ++i) well_covered += std::string(25, 'a') + "\U0001F600";
  // Beyond the first 4096 characters nothing counts.
  std::string late = std::string(4096, 'a') + std::string(4000, '\0') + "\U0001F600";
  // Over the whole string the 1001 pictographs would be about 11 %, more than in poorly_covered,
  // so the case fails if the sample runs past the leading letters.
  for (int i = 0; i < 1000; ++i) late += "\U0001F600";
  struct Case {
    const char* name;
    std::string provider;
    std::string text;
    std::string_view shape;
  };
  // A text that is empty or only whitespace gives no evidence about its script and gets the same
  // layout as Latin text for that provider.
  const Case cases[] = {
      {"anthropic", "custom_anthropic", latin, "11on16-bw"},
      {"openrouter", "openrouter", latin, "8on22-bw"},
      {"openai", "CUSTOM_OPENAI", latin, "8on22-bw"},
      {"japanese", "anthropic", japanese, "silver16-bw"},
      {"korean", "openai", korean, "silver16-bw"},
      {"seven ideographs", "anthropic", seven_han, "11on16-bw"},
      {"poorly covered", "anthropic", poorly_covered, "silver16-bw"},
      {"well covered", "anthropic", well_covered, "11on16-bw"},
      {"only whitespace", "gemini", std::string(100, ' ') + "\n\t", "8on22-bw"},
      {"empty", "anthropic", "", "11on16-bw"},
      {"late characters ignored", "anthropic", late, "11on16-bw"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_snapcompact_layout(c.provider, c.text).shape, c.shape) << c.name;
  }
  // Partial cells do not count: 1568 / 11 gives 142 columns and 1568 / 22 gives 71 rows, each with
  // 6 pixels left over.
  EXPECT_EQ(kAnthropicLayout.columns(), 142u);
  EXPECT_EQ(kAnthropicLayout.rows(), 98u);
  EXPECT_EQ(kWideLayout.columns(), 196u);
  EXPECT_EQ(kWideLayout.rows(), 71u);
  EXPECT_EQ(kPixelFontLayout.columns(), 98u);
}

TEST(BuildArchive, TwoPagesGiveNoArchiveOneMoreLineGivesOneFrame) {
  // This layout has 71 rows, so 142 lines are used up by head and tail. With nothing left to draw
  // there is no archive, and the same holds for empty text.
  EXPECT_FALSE(build_snapcompact_archive("", "openrouter"));
  EXPECT_FALSE(build_snapcompact_archive(numbered_lines(142), "openrouter"));
  auto a = build_snapcompact_archive(numbered_lines(143), "openrouter");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->shape, "8on22-bw");
  ASSERT_EQ(a->frames.size(), 1u);
  EXPECT_EQ(a->frames[0].width, 1568u);
  // One line needs only 22 pixels; 64 is the lowest height a page of this size gets.
  EXPECT_EQ(a->frames[0].height, 64u);
  EXPECT_EQ(a->chars_dropped, 0u);
  // Head and tail are the first and last 71 lines, the one between them is drawn.
  std::string head = numbered_lines(71);
  // The stored head and tail do not end in a line break.
  head.pop_back();
  std::string tail = numbered_lines(71, 72);
  tail.pop_back();
  EXPECT_EQ(a->head_text, head);
  EXPECT_EQ(a->tail_text, tail);
  EXPECT_EQ(a->provider, "openrouter");
  EXPECT_EQ(a->source_text, numbered_lines(143));
  // The frame is a real PNG of the size it claims.
  auto png = crypto::base64_decode(a->frames[0].png_base64);
  ASSERT_TRUE(png);
  int w = 0, h = 0, n = 0;
  // This reads the size from the image header without decoding the pixels.
  ASSERT_TRUE(stbi_info_from_memory(png->data(), static_cast<int>(png->size()), &w, &h, &n));
  EXPECT_EQ(w, 1568);
  EXPECT_EQ(h, 64);
}

TEST(BuildArchive, EightFullFramesThenCharactersAreDropped) {
  // 11 by 16 layout: 98 rows, so 98 head + 784 middle + 98 tail lines.
  auto full = build_snapcompact_archive(numbered_lines(98 + 784 + 98), "anthropic");
  // The middle is exactly 8 frames of 98 lines, the most that fit before anything is dropped.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->shape, "11on16-bw");
  ASSERT_EQ(full->frames.size(), 8u);
  for (const PngFrame& f : full->frames) EXPECT_EQ(f.height, 1568u);
  EXPECT_EQ(full->chars_dropped, 0u);

  // One more line: it is the first of the middle beyond the frames ("line 882", 8 characters);
  // a longer extra line shows the count is in characters, not bytes.
  std::string text = numbered_lines(98 + 784) + "\u00E9t\u00E9 line\n" + numbered_lines(98, 882);
  // The extra line has 8 characters in 10 bytes, since each accented letter takes two, so a count
  // of bytes would give 10. It follows 98 head lines and 784 drawn ones, and the last 98 lines
  // still form the tail.
  auto over = build_snapcompact_archive(text, "anthropic");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->frames.size(), 8u);
  EXPECT_EQ(over->chars_dropped, 8u);
  // The expected 24 leaves out the line breaks between the dropped lines.
  auto more = build_snapcompact_archive(numbered_lines(98 + 784 + 3 + 98), "anthropic");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->chars_dropped, 3u * 8u);  // "line 882", "line 883", "line 884"
}

TEST(BuildArchive, PixelFontLayoutDrawsRgbFrames) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0 " + std::to_string(i) + "\n";
  auto a = build_snapcompact_archive(text, "anthropic");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->shape, "silver16-bw");
  // The 104 middle lines fill one frame of 98 and leave 6 for the second.
  ASSERT_EQ(a->frames.size(), 2u);  // 300 lines: 98 head, 104 middle, 98 tail
  auto png = crypto::base64_decode(a->frames[1].png_base64);
  ASSERT_TRUE(png);
  // Index 25 skips the 8-byte signature, the length and type of the first chunk (8), then width,
  // height and bit depth (9).
  EXPECT_EQ((*png)[8 + 8 + 9], 2);  // colour type RGB
  EXPECT_EQ(a->frames[1].height, 96u);  // 6 lines of 16 pixels
}

TEST(FrameTokens, PerFamilyEstimates) {
  // The frames hold no image data, so the estimates can rest only on their number, their size and
  // the family.
  auto frames = [](std::size_t n, std::uint64_t w, std::uint64_t h) {
    SnapcompactArchive a;
    a.frames.assign(n, PngFrame{w, h, ""});
    return a;
  };
  struct Case {
    SnapcompactArchive archive;
    ProviderFamily family;
    std::uint64_t tokens;
  };
  // Equal frames add up: 3 times 3293 is 9879. A frame 64 pixels high is expected to cost as much
  // as a full square page, so a short last frame is no cheaper in the estimate. The UINT64_MAX
  // widths check that huge sizes give a bounded figure and do not overflow.
  const Case cases[] = {
      {frames(1, 1568, 1568), ProviderFamily::Anthropic, 3293},
      {frames(1, 1568, 64), ProviderFamily::Other, 3293},
      {frames(1, 1568, 1568), ProviderFamily::OpenAI, 2882},
      {frames(1, 1568, 1568), ProviderFamily::Gemini, 1120},
      {frames(3, 1568, 1568), ProviderFamily::Anthropic, 9879},
      {frames(3, 1568, 1568), ProviderFamily::OpenAI, 8646},
      {frames(3, 1568, 1568), ProviderFamily::Gemini, 3360},
      {frames(1, 2000, 10), ProviderFamily::Anthropic, 5024},
      {frames(1, 10, 2000), ProviderFamily::OpenAI, 4763},
      {frames(1, UINT64_MAX, 1), ProviderFamily::OpenAI, 12000},
      {frames(1, UINT64_MAX, 1), ProviderFamily::Other, 5024},
      {frames(0, 0, 0), ProviderFamily::Anthropic, 0},
      {frames(0, 0, 0), ProviderFamily::Gemini, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_frame_tokens(c.archive, c.family), c.tokens)
        << c.archive.frames.size() << " " << static_cast<int>(c.family);
  }
}

TEST(ArchiveJson, KeysInOrderAndReadBack) {
  SnapcompactArchive a{"8on22-bw", "head \"1\"", "tail\n2", {{1568, 64, "QUJD"}, {1568, 66, ""}},
                       7, "openrouter", "src \u00E9"};
  const std::string json = to_json(a);
  // The comparison is with the exact text, so key order, the lack of spaces, the escapes and the
  // unescaped non-ASCII letter are all part of the format.
  EXPECT_EQ(json,
            "{\"shape\":\"8on22-bw\",\"head_text\":\"head \\\"1\\\"\",\"tail_text\":\"tail\\n2\","
            "\"frames\":[{\"width\":1568,\"height\":64,\"png_base64\":\"QUJD\"},"
            "{\"width\":1568,\"height\":66,\"png_base64\":\"\"}],\"chars_dropped\":7,"
            "\"provider\":\"openrouter\",\"source_text\":\"src \u00E9\"}");
  EXPECT_EQ(archive_from_json(json), a);
  SnapcompactArchive bare = without_frames(a);
  EXPECT_TRUE(bare.frames.empty());
  EXPECT_EQ(bare.source_text, a.source_text);
  EXPECT_EQ(bare.chars_dropped, 7u);
  // The key stays, with an empty array, because reading rejects an object that has no "frames".
  EXPECT_NE(to_json(bare).find(",\"frames\":[],"), std::string::npos);
}

TEST(ArchiveJson, ReadingRules) {
  // These keys are the part shared by the object cases; a case adds the braces and whatever it
  // tests.
  const std::string base = R"("shape":"s","head_text":"h","tail_text":"t")";
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Only provider and source_text may be absent. A repeated key is an error even though both
  // values are valid strings, so neither silently wins.
  const Case cases[] = {
      {"provider and source absent", "{" + base + R"(,"frames":[],"chars_dropped":0})", true},
      {"unknown key ignored", "{" + base + R"(,"frames":[],"chars_dropped":0,"x":1})", true},
      {"frames missing", "{" + base + R"(,"chars_dropped":0})", false},
      {"chars_dropped missing", "{" + base + R"(,"frames":[]})", false},
      {"repeated key", "{" + base + R"(,"shape":"z","frames":[],"chars_dropped":0})", false},
      {"wrong type", "{" + base + R"(,"frames":[],"chars_dropped":"0"})", false},
      {"negative count", "{" + base + R"(,"frames":[],"chars_dropped":-1})", false},
      {"frame without base64", "{" + base + R"(,"frames":[{"width":1,"height":1}],"chars_dropped":0})", false},
      {"not an object", R"(["s","h","t",[],0])", false},
  };
  for (const Case& c : cases) {
    // The accepted cases leave out both optional keys, so both fields must read as empty.
    if (c.ok) {
      SnapcompactArchive a = archive_from_json(c.json);
      EXPECT_EQ(a.provider, "") << c.name;
      EXPECT_EQ(a.source_text, "") << c.name;
    } else {
      EXPECT_THROW(archive_from_json(c.json), json::Error) << c.name;
    }
  }
}

TEST(ArchiveJson, StoredArchiveRebuildsTheSameFramesInAnotherProcess) {
  std::string text;
  // The lines mix dim marks, ideographs, curly quotes and runs of 0 to 49 letters, so that
  // rebuilding has to repeat wrapping, both fonts and both inks.
  for (int i = 0; i < 400; ++i) {
    text += "turn " + std::to_string(i) + ": \x0E" "tool \u4E2D\u6587 output\x0F \u201Cquoted\u201D " +
            std::string(static_cast<std::size_t>(i % 50), 'w') + "\n";
  }
  auto here = build_snapcompact_archive(text, "custom_anthropic");
  ASSERT_TRUE(here);
  // With at least two frames, the comparison below also covers their order.
  ASSERT_GE(here->frames.size(), 2u);
  // The stored form carries no frames; rebuilding from its text and provider gives them back.
  SnapcompactArchive stored = archive_from_json(to_json(without_frames(*here)));
  auto rebuilt = build_snapcompact_archive(stored.source_text, stored.provider);
  ASSERT_TRUE(rebuilt);
  // Equality includes the base64 of the PNG data, so drawing and compression must give the same
  // bytes each time.
  EXPECT_EQ(*rebuilt, *here);

  const std::string child_path = (test::binary_dir() / "tests" / "snapcompact_json_child").string();
  std::vector<std::string> outputs;
  // Two fresh processes would expose output that depends on process state, such as an order taken
  // from memory addresses.
  for (int i = 0; i < 2; ++i) {
    test::ChildProcess child(test::ChildOptions({child_path, "custom_anthropic"}, {}, text));
    auto code = child.wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 0) << child.err();
    outputs.push_back(child.out());
  }
  // The child also exits with 0 when it has no archive and prints nothing, so the exit code alone
  // proves little; the comparison with the archive built here does.
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], to_json(*here));
}

}  // namespace
}  // namespace qm::snapcompact
