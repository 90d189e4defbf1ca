// JSON text written straight into a string must be what the tree's dump() writes: the same
// escapes, the same refusal of text that is not UTF-8.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/write.h"

namespace qm::json {
namespace {

// dump()'s text for a string, or nothing when it refuses it.
std::optional<std::string> dumped(const std::string& s) {
  try {
    return nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

std::optional<std::string> written(const std::string& s) {
  std::string out = "x";  // appends: what was there stays
  if (!append_string(out, s)) return std::nullopt;
  EXPECT_EQ(out[0], 'x');
  return out.substr(1);
}

TEST(JsonWrite, StringsAsDumpWritesThem) {
  const std::string cases[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul \0 and \x01 \x1f \x7f", 15),
      "é 北京 😀 \u2028",
      "\xc3",                  // cut short
      "\xc0\xaf",              // overlong
      "\xe0\x80\xaf",          // overlong
      "\xed\xa0\x80",          // surrogate
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "\xf0\x9f\x98",          // cut short
      "ok\xff",
      "\x80 lone continuation",
  };
  for (const std::string& s : cases) EXPECT_EQ(written(s), dumped(s)) << s;
}

// Every one- and two-byte text, and every three-byte text that starts a multi-byte sequence.
TEST(JsonWrite, EveryShortByteSequenceAsDump) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(written(one), dumped(one)) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      ASSERT_EQ(written(two), dumped(two)) << a << " " << b;
      if (a < 0xE0) continue;
      for (int c : {0x00, 0x41, 0x80, 0x9f, 0xa0, 0xbf, 0xc0}) {
        const std::string three = two + static_cast<char>(c);
        ASSERT_EQ(written(three), dumped(three)) << a << " " << b << " " << c;
      }
    }
  }
}

// Long plain runs are copied a word at a time: a byte that needs a look must be found at any
// offset of a word, and a sequence that crosses from one word into the next must be judged whole.
TEST(JsonWrite, SpecialBytesAtEveryOffsetOfLongerText) {
  const std::string inserts[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x01", "\x1f", "\x7f", " ",
                                 "é", "北", "😀", "\xff", "\xe5\x8c", "\xc3", "\x80"};
  const std::string background(24, 'a');
  for (const std::string& ins : inserts) {
    for (std::size_t at = 0; at <= background.size(); ++at) {
      std::string s = background;
      s.insert(at, ins);
      ASSERT_EQ(written(s), dumped(s)) << "at " << at << ": " << s;
    }
  }
  // Text of many whole words, with and without a tail shorter than a word.
  for (std::size_t n : {8u, 16u, 17u, 63u, 64u, 1000u}) {
    const std::string s(n, 'x');
    EXPECT_EQ(written(s), dumped(s)) << n;
  }
}

TEST(JsonWrite, IntegersAsDumpWritesThem) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    append_integer(out, v);
    EXPECT_EQ(out, nlohmann::ordered_json(v).dump()) << v;
  }
}

using J = nlohmann::ordered_json;

// dump()'s text for a whole tree, or the exception it throws (kind, id and message).
std::string dump_or_error(const J& value, std::string (*dump)(const J&)) {
  try {
    return dump(value);
  } catch (const nlohmann::json::type_error& e) {
    return "type_error " + std::to_string(e.id) + ": " + e.what();
  }
}

std::vector<J> tricky_trees() {
  using U = std::uint64_t;
  using I = std::int64_t;
  std::vector<J> trees = {
      J(nullptr),
      J(true),
      J(false),
      J::object(),
      J::array(),
      J(""),
      J(0),
      J(std::numeric_limits<I>::min()),
      J(std::numeric_limits<I>::max()),
      J(U{0}),
      J(std::numeric_limits<U>::max()),
      J(0.1),
      J(1e300),
      J(-0.0),
      J(0.0),
      J(1.5e-310),  // subnormal
      J(-123456.789),
      J(1e16),
      J(std::numeric_limits<double>::infinity()),
      J(std::numeric_limits<double>::quiet_NaN()),
      J(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11)),
      J(std::string("nul\0inside", 10)),
      J("é 北京 😀 \u2028 \u2029 \xef\xbf\xbf"),
      J::parse(R"({"b":1,"a":{"z":[],"y":{},"x":[{}, [], [[]], null]},"":"", "c":[1,-2,3.25,true,false,"s"]})"),
      J::parse(R"([[[[[[{"deep":[{"er":{"est":"\u0000"}}]}]]]]]])"),
      J::object({{"key \"quoted\" \n", "value \\ back"}, {"é", {{"😀", J::array({1, 2})}}}}),
      J::array({J::object(), J::array(), J(""), J(U{18446744073709551615ULL}), J(I{-9223372036854775807LL - 1})}),
      J(std::string(100, 'a') + "\t" + std::string(7, 'b') + "\xc3\xa9" + std::string(9, 'c')),
  };
  J binary = J::binary({1, 2, 3});
  trees.push_back(binary);
  return trees;
}

std::string slow(const J& v) { return v.dump(); }
std::string fast(const J& v) { return dump_fast(v); }

TEST(JsonDumpFast, TreesAsDumpWritesThem) {
  for (const J& tree : tricky_trees()) {
    const std::string want = dump_or_error(tree, slow);
    EXPECT_EQ(dump_or_error(tree, fast), want) << want;
  }
}

// Invalid UTF-8 anywhere (a value, a key, deep in an array, after valid text) fails as dump()
// fails: the same exception with the same message.
TEST(JsonDumpFast, InvalidUtf8FailsAsDumpFails) {
  const J cases[] = {
      J("ok\xff"),
      J::object({{"k", "\xc3"}}),
      J::object({{"bad\xc0\xafkey", 1}}),
      J::array({"fine", J::object({{"a", J::array({1, "\xed\xa0\x80"})}})}),
      J::object({{"first", "\xf4\x90\x80\x80"}, {"second", "\xff"}}),
      J(std::string(40, 'x') + "\x80"),
  };
  for (const J& tree : cases) {
    const std::string want = dump_or_error(tree, slow);
    ASSERT_TRUE(want.starts_with("type_error 316: ")) << want;
    EXPECT_EQ(dump_or_error(tree, fast), want);
  }
}

// A tree written with placeholders and the subtrees they stand for is dump()'s text of the tree
// holding those subtrees in their places.
// The sorted tree (members in key order) is written as its dump() writes it, after what the
// output already holds; a string that is not UTF-8, a key or a value at any depth, is refused.
TEST(JsonAppendDump, SortedTreesAsDumpWritesThem) {
  for (const J& tree : tricky_trees()) {
    const nlohmann::json sorted(tree);
    std::string out = "kept ";
    ASSERT_TRUE(append_dump(out, sorted)) << sorted.dump();
    EXPECT_EQ(out, "kept " + sorted.dump());
  }
  const nlohmann::json refused[] = {
      nlohmann::json("ok\xff"),
      nlohmann::json::object({{"bad\xc0\xafkey", 1}}),
      nlohmann::json::array({"fine", nlohmann::json::object({{"a", nlohmann::json::array({1, "\xed\xa0\x80"})}})}),
  };
  for (const auto& tree : refused) {
    std::string out;
    EXPECT_FALSE(append_dump(out, tree)) << tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

TEST(JsonDumpFast, SplicedSubtreesAsIfInPlace) {
  const J schema = J::parse(R"({"type":"object","properties":{"q":{"type":"string","description":"é \"x\""}}})");
  const J other = J::array({1, 2.5, "\n", J::object()});
  const std::vector<const J*> spliced = {&schema, &other};
  struct Case {
    J marked;
    J in_place;
  };
  const Case cases[] = {
      {placeholder(0), schema},
      {J::array({placeholder(1), placeholder(0), placeholder(1)}), J::array({other, schema, other})},
      {J::object({{"tools", J::array({J::object({{"name", "a"}, {"parameters", placeholder(0)}})})}, {"n", 1}}),
       J::object({{"tools", J::array({J::object({{"name", "a"}, {"parameters", schema}})})}, {"n", 1}})},
      // Binary values that stand for nothing here are written as dump() writes them.
      {J::array({placeholder(2), J::binary({1, 2}, 7), J::binary({})}),
       J::array({placeholder(2), J::binary({1, 2}, 7), J::binary({})})},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_fast(c.marked, spliced), c.in_place.dump()) << c.in_place.dump();

  const J bad = J::object({{"d", "ok \xc3("}});
  const std::vector<const J*> bad_spliced = {&bad};
  const J marked = J::object({{"first", "fine"}, {"schema", placeholder(0)}});
  const J in_place = J::object({{"first", "fine"}, {"schema", bad}});
  auto fast_spliced = [&](const J& v) { return dump_fast(v, bad_spliced); };
  std::string got;
  try {
    got = fast_spliced(marked);
  } catch (const nlohmann::json::type_error& e) {
    got = "type_error " + std::to_string(e.id) + ": " + e.what();
  }
  const std::string want = dump_or_error(in_place, slow);
  ASSERT_TRUE(want.starts_with("type_error 316: ")) << want;
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qm::json
