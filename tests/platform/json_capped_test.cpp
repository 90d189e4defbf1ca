#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/capped.h"
#include "platform/json/strict.h"
#include "tests/support/deep_json.h"

namespace qm::json {
namespace {

using test::kHostileDepth;
using test::nested_arrays;
using test::nested_objects;

std::string refusal(std::string_view text) {
  try {
    (void)parse_capped(text);
  } catch (const TooDeep& e) {
    return e.what();
  } catch (const nlohmann::json::exception& e) {
    return std::string("not a depth refusal: ") + e.what();
  }
  return "parsed";
}

std::string strict_refusal(std::string_view text) {
  try {
    (void)parse_value(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "parsed";
}

// Deep texts are refused before a tree is built, with the strict layer's own text at the same
// position, so every reader of outside JSON draws the line where the strict layer does.
TEST(JsonCapped, RefusesWhatTheStrictLayerRefusesWithTheSameText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nested_arrays(kHostileDepth), "recursion limit exceeded at line 1 column 128"},
      {nested_objects(kHostileDepth), "recursion limit exceeded at line 1 column 636"},
      {nested_arrays(kMaxDepth), "recursion limit exceeded at line 1 column 128"},
      {"{\"x\": \"[[[\",\n \"y\": " + nested_arrays(kHostileDepth) + "}", "recursion limit exceeded at line 2 column 133"},
      {"[\"\\\"\"," + nested_arrays(kMaxDepth, "1") + "]", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(refusal(c.text), c.error);
    EXPECT_EQ(strict_refusal(c.text), c.error);
    EXPECT_TRUE(parse_capped(c.text, nullptr, false).is_discarded());
    EXPECT_TRUE(parse_capped_ordered(c.text, nullptr, false).is_discarded());
    EXPECT_THROW((void)parse_capped_ordered(c.text), TooDeep);
  }
}

// One level less than the cap is read in full, and brackets inside strings (escaped quotes
// included) are text, not nesting.
TEST(JsonCapped, ReadsEverythingBelowTheCap) {
  const std::string deepest = nested_arrays(kMaxDepth - 1, "7");
  nlohmann::json j = parse_capped(deepest);
  const nlohmann::json* p = &j;
  for (int level = 0; level < kMaxDepth - 1; ++level) {
    ASSERT_TRUE(p->is_array()) << "level " << level;
    ASSERT_EQ(p->size(), 1u);
    p = &(*p)[0];
  }
  EXPECT_EQ(*p, 7);

  const std::string brackets(kHostileDepth, '[');
  const std::string in_strings = "{\"a\":\"" + brackets + "\",\"b\":\"\\\"" + brackets + "\\\\\",\"c\":[1]}";
  nlohmann::json k = parse_capped(in_strings);
  EXPECT_EQ(k["a"].get<std::string>().size(), kHostileDepth);
  EXPECT_EQ(k["b"].get<std::string>().size(), kHostileDepth + 2);
  EXPECT_EQ(k["c"], nlohmann::json::array({1}));
}

// Everything else is nlohmann's: its syntax errors, its callback, and its exception family, so a
// reader's one catch covers a depth refusal as well.
TEST(JsonCapped, KeepsNlohmannsBehaviourBelowTheCap) {
  EXPECT_THROW((void)parse_capped("{\"a\":"), nlohmann::json::parse_error);
  EXPECT_TRUE(parse_capped("[1,", nullptr, false).is_discarded());

  int max_depth = 0;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    max_depth = std::max(max_depth, depth);
    return true;
  };
  EXPECT_EQ(parse_capped("[[[1]]]", cb), nlohmann::json::parse("[[[1]]]"));
  EXPECT_EQ(max_depth, 3);

  bool caught = false;
  try {
    (void)parse_capped(nested_arrays(kHostileDepth));
  } catch (const nlohmann::json::exception& e) {
    caught = std::string(e.what()).starts_with("recursion limit exceeded");
  }
  EXPECT_TRUE(caught);

  EXPECT_EQ(too_deep_at(nested_arrays(kMaxDepth - 1)), std::nullopt);
  EXPECT_EQ(too_deep_at("  " + nested_arrays(kHostileDepth)), std::optional<std::size_t>(2 + kMaxDepth - 1));
}

// The same tree, down to the kind of each number (1 and 1u compare equal).
bool same_tree(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_tree(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// What parse_plain reads it reads as parse_capped does; what it leaves (other grammar, or no
// JSON at all) it leaves whole, so that the full reader decides.
TEST(JsonPlain, ReadsItsSubsetAsParseCappedAndLeavesTheRest) {
  const std::string read[] = {
      R"({"result":{"content":[{"type":"text","text":"Echo: round trip"}]},"jsonrpc":"2.0","id":2})",
      " \t\r\n[1, -2, 0, -0, 123456789012345678, -123456789012345678, true, false, null] \n",
      R"({"b":1,"a":{"z":[],"y":{},"x":[{}, [], [[]], null]},"":"", "c":[1,-2,true,false,"s"]})",
      R"({"k":1,"k":"second","j":[],"j":{"x":0}})",
      R"("esc \" \\ \/ \b \f \n \r \t end")",
      R"({ "spaced" : [ 1 , 2 ] , "e" : { } })",
      "0",
      "\"\"",
  };
  for (const auto& text : read) {
    auto got = parse_plain(text);
    ASSERT_TRUE(got) << text;
    EXPECT_TRUE(same_tree(*got, parse_capped(text))) << text << " read as " << got->dump();
  }
  const std::string left[] = {
      "", " ", "1.5", "1e3", "-", "01", "-01", "1234567890123456789", "tru", "nul", "[1,]", "{\"a\":1,}",
      "{\"a\" 1}", "{a:1}", "[1 2]", "[1] x", "\"\\u0041\"", "\"\\x\"", "\"tab\there\"", "\"caf\xc3\xa9\"",
      "\"open", "[", "{\"a\":", "\xef\xbb\xbf{}", "// c\n{}", "NaN", "+1", "[\"a\"]]",
  };
  for (const auto& text : left) EXPECT_FALSE(parse_plain(text)) << text;
  // Nesting: below the limit it reads, at the limit it leaves the text to parse_capped's refusal.
  EXPECT_TRUE(parse_plain(nested_arrays(kMaxDepth - 1)));
  EXPECT_FALSE(parse_plain(nested_arrays(kMaxDepth)));
  EXPECT_FALSE(parse_plain(nested_objects(kMaxDepth)));
}

// Every text one byte away from a message (dropped, doubled, or replaced by a byte of JSON's
// syntax) is either left or read exactly as parse_capped reads it: never read where the full
// reader refuses it, never read differently.
TEST(JsonPlain, NearbyTextsNeverReadOtherwiseThanParseCapped) {
  const std::string base =
      R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"a\nb","type":"text"}],"isError":false,"n":-7,"z":null}})";
  const std::string bytes = "{}[]:,\"\\-0123456789.eEtfnul \n";
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < base.size(); ++i) {
    texts.push_back(base.substr(0, i) + base.substr(i + 1));
    texts.push_back(base.substr(0, i) + base[i] + base.substr(i));
    for (char b : bytes) texts.push_back(base.substr(0, i) + b + base.substr(i + 1));
  }
  for (const auto& text : texts) {
    auto got = parse_plain(text);
    if (!got) continue;
    nlohmann::json want;
    try {
      want = parse_capped(text);
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << text << " read, but parse_capped refuses it: " << e.what();
      continue;
    }
    EXPECT_TRUE(same_tree(*got, want)) << text;
  }
}

}  // namespace
}  // namespace qm::json
