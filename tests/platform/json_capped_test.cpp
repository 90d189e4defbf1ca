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

}  // namespace
}  // namespace qm::json
