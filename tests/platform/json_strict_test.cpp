/*
 * Pins the strict JSON reader down to the exact wording and position of its errors. Small record
 * structs pull their fields from a Record, and the tests fill them by two routes: straight from
 * text, where errors carry a line and column, and from an already parsed tree, where they do not.
 * Good input must give the same values by both routes. Later tests cover whole-tree parsing, maps,
 * variant names, and the writing side, where floats and strings must come out in one fixed form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/strict.h"

namespace qm::json {
namespace {

// Nested record, used as the element type of Probe's items, so that errors and array forms are
// also tried one level down.
struct Item {
  std::string old_string;
  std::string new_string;
  std::optional<bool> replace_all;

  // Errors show this name, not the C++ type's: an item given as ["x"] fails with "expected struct
  // EditItem with 3 elements". Changing it changes the expected texts.
  static constexpr std::string_view json_name = "EditItem";
  // The order of these calls is the order of the array form: ["q","r",true] fills old_string,
  // new_string and replace_all in turn.
  static Item read_json(Record& r) {
    Item x;
    x.old_string = r.req<std::string>("old_string");
    x.new_string = r.req<std::string>("new_string");
    x.replace_all = r.opt<bool>("replace_all");
    return x;
  }
};

struct Probe {
  std::string name;
  std::optional<std::int64_t> count;
  std::optional<double> ratio;
  bool flag = false;
  std::optional<std::vector<Item>> items;
  std::optional<std::uint32_t> size;

  static constexpr std::string_view json_name = "Probe";
  // Six reads make the "6 elements" of the length errors, and their order gives each array
  // position its field: ["m",null,null,false,null,null] is name, count, ratio, flag, items, size.
  // Adding or moving a read changes both the array inputs and the error texts below.
  static Probe read_json(Record& r) {
    Probe x;
    x.name = r.req<std::string>("name");
    x.count = r.opt<std::int64_t>("count");
    x.ratio = r.opt<double>("ratio");
    // A missing flag becomes false, but an explicit null is refused as "expected a boolean". The
    // opt fields differ here: they take null as empty.
    x.flag = r.or_default<bool>("flag", false);
    x.items = r.opt<std::vector<Item>>("items");
    // The unsigned 32-bit range is enforced at both ends: 4294967295 reads, while 4294967296 and
    // -1 are invalid values rather than being wrapped.
    x.size = r.opt<std::uint32_t>("size");
    return x;
  }
};

// Keeps "not given" apart from "given as null". The outer optional says whether the key was
// present and the inner one whether it held a value, so {"description":null} gives a filled outer
// and an empty inner.
struct Update {
  Tri<std::string> description;
  Tri<std::int64_t> limit;

  static constexpr std::string_view json_name = "Update";
  static Update read_json(Record& r) {
    Update x;
    x.description = r.tri<std::string>("description");
    x.limit = r.tri<std::int64_t>("limit");
    return x;
  }
};

struct Loose {
  std::string name;
  Json extra;
  static constexpr std::string_view json_name = "Loose";
  // Initialisers in braces run left to right, so name is asked for before extra, matching the
  // order of the fields.
  static Loose read_json(Record& r) { return {r.req<std::string>("name"), r.req<Json>("extra")}; }
};

// Returns the error text, or a marker that equals no expected error, so an input that is wrongly
// accepted shows up as a mismatch. Only Error is caught; another exception type escapes and fails
// the test.
std::string text_error(const std::string& text) {
  try {
    read_text<Probe>(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "<accepted>";
}

std::string tree_error(const std::string& text) {
  // Parsing stays outside the try, so inputs for this helper must be well-formed JSON; only
  // failures of the record reading are turned into text.
  Json j = Json::parse(text);
  try {
    read<Probe>(j);
  } catch (const Error& e) {
    return e.what();
  }
  return "<accepted>";
}

struct BadCase {
  const char* input;
  const char* error;
};

// Reading from text: the failure that a streaming reader meets first, with its position.
TEST(JsonStrict, BadTextsGiveExactErrors) {
  // The cases hold bare pointers, so this string has to outlive them. Of its 200 brackets, the
  // 128th is the one refused, hence column 128.
  static const std::string deep(200, '[');
  // Columns count from 1 and usually name the last character taken in: in {"name":5} the 5 is the
  // ninth character. A repeated key is reported at its closing quote, before its value. Syntax
  // errors win over an earlier wrong type: [1,] reports the comma although 1 does not fit name,
  // while the well-formed [5,1] reports the type. Integers too big for i64 but within u64 are
  // range errors; from 18446744073709551616 on they count as floating point, so the type is wrong.
  const BadCase cases[] = {
      // repeated keys, trailing garbage
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      // numbers: fractions and exponents are floating point, never integers
      {R"({"name":"a","count":2.5})", "invalid type: floating point `2.5`, expected i64 at line 1 column 23"},
      {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 23"},
      {R"({"name":"a","count":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 23"},
      {R"({"name":"a","count":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 22"},
      {R"({"name":"a","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {R"({"name":"a","count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 40"},
      {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"name":"a","size":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"name":"a","ratio":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 23"},
      // wrong kinds; a rejected sequence or map is reported before its bracket
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":"a","flag":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
      {R"({"name":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"name":"a","items":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"("text")", "invalid type: string \"text\", expected struct Probe at line 1 column 6"},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      // missing fields, checked when the object ends
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"a","items":[{"old_string":"x"}]})", "missing field `new_string` at line 1 column 39"},
      // array form
      {R"(["a"])", "invalid length 1, expected struct Probe with 6 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Probe with 6 elements at line 1 column 2"},
      {R"(["a",1,2.5,true,[],7,8])", "trailing characters at line 1 column 22"},
      {R"({"name":"a","items":[["x"]]})",
       "invalid length 1, expected struct EditItem with 3 elements at line 1 column 26"},
      {R"([5,1])", "invalid type: integer `5`, expected a string at line 1 column 2"},
      // the first failure in the text wins over later ones and over missing fields
      {R"({"count":"x","name":5})", "invalid type: string \"x\", expected i64 at line 1 column 12"},
      {R"({"name":5,"name":6})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"size":-1,"name":"a","name":"b"})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"count":"x"})", "invalid type: string \"x\", expected i64 at line 1 column 12"},
      // syntax
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({name:1})", "key must be a string at line 1 column 2"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":01})", "invalid number at line 1 column 7"},
      {R"({"a":1.})", "invalid number at line 1 column 8"},
      {R"({"a":-x})", "invalid number at line 1 column 7"},
      {R"({"a":1e400})", "number out of range at line 1 column 10"},
      {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"a":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {"{\"a\":\"x\ty\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"([1)", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":/*c*/1})", "expected value at line 1 column 6"},
      {deep.c_str(), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.input), c.error) << "input: " << c.input;
  }
}

// Reading an already parsed tree (command arguments): no positions, members visited in key
// order, and an over-long array is "fewer elements".
TEST(JsonStrict, BadTreesGiveExactErrors) {
  // The first two rows hold the same two faults in opposite order and give one error, because
  // count sorts before name. 5e0 stays floating point in the tree, so a u32 field refuses it even
  // though its value is whole.
  const BadCase cases[] = {
      {R"({"count":"x","name":5})", "invalid type: string \"x\", expected i64"},
      {R"({"name":5,"count":"x"})", "invalid type: string \"x\", expected i64"},
      {R"({"size":5e0,"name":"a"})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["a",1,2.5,true,[],7,8])", "invalid length 7, expected fewer elements in array"},
      {R"(["a"])", "invalid length 1, expected struct Probe with 6 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Probe"},
      {R"(null)", "invalid type: null, expected struct Probe"},
      {R"({"name":"a","items":[{"new_string":"y"}]})", "missing field `old_string`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_error(c.input), c.error) << "input: " << c.input;
  }
}

TEST(JsonStrict, ReadsObjectAndArrayForms) {
  // Both routes run the same checks: they may differ in error texts, not in the values read.
  for (bool from_text : {true, false}) {
    auto read_probe = [&](const std::string& t) {
      return from_text ? read_text<Probe>(t) : read<Probe>(Json::parse(t));
    };
    // Mixes the hard parts in one input: an unknown key with nested content to skip, one item in
    // object form beside one in array form, and the largest u32.
    Probe a = read_probe(
        R"({"zz":[1,{"deep":null}],"name":"n","count":-5,"ratio":1,"flag":true,)"
        R"("items":[{"old_string":"o","new_string":"p"},["q","r",true]],"size":4294967295})");
    EXPECT_EQ(a.name, "n");
    EXPECT_EQ(a.count, -5);
    EXPECT_EQ(a.ratio, 1.0);  // an integer is a valid float
    EXPECT_TRUE(a.flag);
    // ASSERT rather than EXPECT, since the lines below dereference this optional and index its
    // second element.
    ASSERT_TRUE(a.items);
    ASSERT_EQ(a.items->size(), 2u);
    EXPECT_EQ((*a.items)[1].old_string, "q");
    EXPECT_EQ((*a.items)[1].replace_all, true);
    EXPECT_EQ((*a.items)[0].replace_all, std::nullopt);
    EXPECT_EQ(a.size, 4294967295u);

    // Null leaves the optional fields empty, but the fourth place must be a real boolean because
    // flag does not accept null.
    Probe b = read_probe(R"(["m",null,null,false,null,null])");
    EXPECT_EQ(b.name, "m");
    EXPECT_FALSE(b.count);
    EXPECT_FALSE(b.items);

    // An empty string satisfies a required field; only a missing key or a wrong type fails it.
    Probe c = read_probe(R"({"name":"","count":null})");
    EXPECT_EQ(c.name, "");
    EXPECT_FALSE(c.count);
    EXPECT_FALSE(c.flag);
  }
  // A key the record does not know may repeat; it is skipped like any unknown key.
  EXPECT_EQ(read_text<Probe>(R"({"name":"a","zz":1,"zz":2})").name, "a");
  // A free-form member reads as a plain map would: a repeated inner key keeps its later value.
  Loose l = read_text<Loose>(R"({"name":"a","extra":{"k":1,"k":[{"x":1,"x":2}]}})");
  EXPECT_EQ(l.extra, Json::parse(R"({"k":[{"x":2}]})"));
  // Escapes and surrogate pairs decode to UTF-8.
  EXPECT_EQ(read_text<Probe>(R"({"name":"\u00e9\ud83d\ude00\n\/"})").name, "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(JsonStrict, ThreeStateFields) {
  struct Case {
    const char* input;
    bool desc_present, desc_null;
    std::optional<std::int64_t> limit;
  };
  const Case cases[] = {
      {R"({})", false, false, std::nullopt},
      {R"({"description":null})", true, true, std::nullopt},
      {R"({"description":"x","limit":3})", true, false, 3},
  };
  for (const auto& c : cases) {
    Update u = read_text<Update>(c.input);
    EXPECT_EQ(u.description.has_value(), c.desc_present) << c.input;
    // The inner optional can be looked at only when the outer one holds something, so desc_null
    // has no effect in a case whose key is absent.
    if (c.desc_present) {
      EXPECT_EQ(!u.description->has_value(), c.desc_null) << c.input;
    }
    // An empty limit in a case means that no number came out, whether the outer or the inner
    // optional is the empty one.
    if (c.limit) {
      ASSERT_TRUE(u.limit && *u.limit);
      EXPECT_EQ(**u.limit, *c.limit);
    } else {
      EXPECT_FALSE(u.limit && *u.limit) << c.input;
    }
  }
}

TEST(JsonStrict, ParseStrictRefusesEveryRepeatedKeyAndParseValueKeepsTheLast) {
  try {
    // The repeat sits inside a nested object and is still refused. Column 15 is the closing quote
    // of the second "b".
    parse_strict(R"({"a":{"b":1,"b":2}})");
    ADD_FAILURE() << "repeated key accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "duplicate field `b` at line 1 column 15");
  }
  EXPECT_EQ(parse_value(R"({"a":{"b":1,"b":2}})")["a"]["b"], 2);

  // The extremes must survive without passing through a double: the first value fits only an
  // unsigned 64-bit integer, the second is the lowest signed one. 1e3 stays floating point
  // although it is whole.
  Json j = parse_strict(R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1e3,"s":"x"})");
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_EQ(j["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(j["i"].is_number_integer());
  EXPECT_EQ(j["i"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_EQ(j["f"].get<double>(), 1000.0);
  // Underflow reads as zero rather than failing.
  EXPECT_EQ(parse_strict("1e-400").get<double>(), 0.0);
}

TEST(JsonStrict, MapsAndVariants) {
  auto m = read_text<std::map<std::string, int>>(R"({"b":2,"a":1,"b":3})");
  EXPECT_EQ(m.at("a"), 1);
  EXPECT_EQ(m.at("b"), 3);  // a repeated map key keeps its later value

  struct Case {
    const char* input;
    // An initializer_list does not own its elements. The backing arrays live as long as the table
    // because it is braced in place; assigning a braced list to this member later would leave it
    // dangling.
    std::initializer_list<std::string_view> names;
    const char* error;  // nullptr: accepted as index 1
  };
  // The result is the position in names, so "stdio" gives 1. The message changes with the list:
  // "expected one of" for several names, the bare name for a single one.
  const Case cases[] = {
      {R"("stdio")", {"http", "stdio"}, nullptr},
      {R"("sse")", {"http", "stdio"}, "unknown variant `sse`, expected one of `http`, `stdio` at line 1 column 5"},
      {R"("sse")", {"http"}, "unknown variant `sse`, expected `http` at line 1 column 5"},
      {R"(1)", {"http"}, "invalid type: integer `1`, expected string or map at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Each input is well-formed JSON, so parsing sits outside the try and the expected errors come
    // from read_variant.
    Document d = parse_document(c.input);
    if (!c.error) {
      EXPECT_EQ(read_variant(Value(d), c.names), 1u);
      continue;
    }
    try {
      read_variant(Value(d), c.names);
      ADD_FAILURE() << c.input << " accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(JsonStrict, FloatTextsAreShortestAndRoundTrip) {
  struct Case {
    double v;
    const char* text;
  };
  // The rows straddle the switch between notations: 1e15 is written out in full, 1e16 with an
  // exponent; 0.0001 stays decimal, 1e-7 does not. Whole values keep a ".0", so they read back as
  // floats, not integers.
  const Case cases[] = {
      {1.0, "1.0"},     {2.5, "2.5"},           {0.1, "0.1"},
      {1e15, "1000000000000000.0"},             {1e16, "1e16"},
      {1e20, "1e20"},   {1e-7, "1e-7"},         {0.0001, "0.0001"},
      {123456.789, "123456.789"},               {1.5e300, "1.5e300"},
      {-0.0, "-0.0"},   {0.0, "0.0"},           {1.8446744073709552e19, "1.8446744073709552e19"},
      {-2.25e-10, "-2.25e-10"},                 {NAN, "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.v), c.text);
    // NaN has no JSON form and never equals itself, so only its text is checked. For -0.0 the text
    // check above is also what holds the sign, as == treats both zeros as equal.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(parse_strict(format_float(c.v)).get<double>(), c.v) << c.text;
    }
  }
  // Members must come out in the order they were added: z is written before a, which a key-sorted
  // tree would reverse.
  OrderedJson o;
  o["z"] = 1.0;
  o["a"] = Json::array({1, -2, 1e20, 0.5});
  o["c"] = "x\x01\"y\xC3\xA9";
  o["n"] = nullptr;
  EXPECT_EQ(dump(o), "{\"z\":1.0,\"a\":[1,-2,1e20,0.5],\"c\":\"x\\u0001\\\"y\xC3\xA9\",\"n\":null}");
  EXPECT_EQ(describe(Json("a\"b\n\x01")), "string \"a\\\"b\\n\\u{1}\"");
}

// Every ASCII byte in a string is written as the tree's own dump() writes it: the short escapes,
// "\u00xx" in lower case for the other control characters, the rest as it is.
TEST(JsonStrict, DumpEscapesEveryAsciiByteAsTheTreeDoes) {
  std::string all;
  // Appending char by char keeps the leading NUL, which building from a C string would cut at. The
  // loop stops before 0x80 because such bytes alone are not valid UTF-8.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  EXPECT_EQ(dump(Json(all)), Json(all).dump());
  EXPECT_EQ(dump(OrderedJson(all)), OrderedJson(all).dump());
}

}  // namespace
}  // namespace qm::json
