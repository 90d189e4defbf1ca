/*
 * Checks how ids are made, parsed and printed, and how time stamps are written and read back.
 * Name-based ids are compared with known values, while time-based ones are checked for shape,
 * clock time and order, also across threads. The parsing tests pair a strict reader with a lenient
 * one that explains its refusals. Time tests build their expected instants with one small helper
 * and compare them in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"

namespace qm {
namespace {

using namespace std::chrono;

// Stricter than parse_uuid: 36 characters, lower-case digits only, and dashes at 8, 13, 18 and 23.
bool is_canonical_uuid_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison catches both faults, a dash that is missing and a dash where a digit belongs.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

TEST(Uuid, V5MatchesKnownValues) {
  // The second row gives the namespace in capitals and a name beyond ASCII: the namespace counts
  // by its 16 bytes, not its spelling, and the name is hashed as the bytes given.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "https://example.com/\xC3\xA9",
       "20ecd233-a9e7-5067-a96f-fd6600ca3fda"},
  };
  for (auto [ns, name, id] : cases) EXPECT_EQ(uuid_v5(ns, name), id);
  // A namespace that cannot be parsed throws, unlike parse_uuid, which returns an empty result.
  // The second text is just one digit short.
  EXPECT_THROW(uuid_v5("not-a-uuid", "x"), std::invalid_argument);
  EXPECT_THROW(uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c", "x"), std::invalid_argument);
}

TEST(Uuid, V7IsWellFormedTimedAndStrictlyIncreasingAcrossThreads) {
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string first = uuid_v7();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(is_canonical_uuid_text(first)) << first;
  // Character 14 opens the third group and holds the version. Character 19 opens the fourth, where
  // the two top bits are fixed at 10, which leaves 8, 9, a or b.
  EXPECT_EQ(first[14], '7');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  auto bytes = parse_uuid(first);
  ASSERT_TRUE(bytes);
  long long ms = 0;
  // The first six bytes are the Unix time in milliseconds, highest byte first: 01 then 90 gives 1
  // * 256 + 144 = 400, and so on.
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | (*bytes)[static_cast<std::size_t>(i)];
  // The bounds are inclusive because all three clock readings can fall in the same millisecond.
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);

  // Many ids in the same milliseconds from several threads: each thread's ids increase, and no
  // id is repeated across threads.
  constexpr int kThreads = 4, kEach = 5000;
  // Sized before the threads start and not resized afterwards. Each thread appends to its own
  // inner vector only, so no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[static_cast<std::size_t>(t)].push_back(uuid_v7());
    });
  for (auto& t : ts) t.join();
  std::set<std::string> all;
  for (const auto& v : got) {
    // is_sorted lets equal neighbours pass, and adjacent_find rules them out, so together they
    // prove a strict rise. Comparing text is enough because ids have one length and lower-case
    // digits, which sort as their values do.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // The first id was made before the threads began, so it must sort below the smallest of the
  // 20000.
  EXPECT_LT(first, *all.begin());
}

TEST(Uuid, ParseAndFormatRoundTrip) {
  // Capitals without dashes are read, and printing gives the one canonical spelling.
  auto b = parse_uuid("0190B8A27C3E7D4F8A1B2C3D4E5F6A7B");
  ASSERT_TRUE(b);
  EXPECT_EQ(format_uuid(*b), "0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b");
  // One digit short, a plus sign in place of a dash, and a letter beyond f.
  EXPECT_FALSE(parse_uuid("0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7"));
  EXPECT_FALSE(parse_uuid("0190b8a2+7c3e-7d4f-8a1b-2c3d4e5f6a7b"));
  EXPECT_FALSE(parse_uuid("0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7g"));
}

// parse_uuid_text takes braces and the urn prefix; parse_uuid must go on refusing them.
TEST(Uuid, ParseStaysStrictAboutWrappedForms) {
  EXPECT_FALSE(parse_uuid("{0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b}"));
  EXPECT_FALSE(parse_uuid("urn:uuid:0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b"));
  EXPECT_FALSE(parse_uuid(""));
}

TEST(Uuid, ParseTextReadsEveryFormAndSaysWhyNot) {
  const std::string canonical = "0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b";
  const char* good[] = {
      "0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b",
      "0190B8A2-7C3E-7D4F-8A1B-2C3D4E5F6A7B",
      "0190b8a27c3e7d4f8a1b2c3d4e5f6a7b",
      "{0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b}",
      "urn:uuid:0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b",
  };
  for (const char* text : good) {
    // A preset text shows that the reason is written on failure only, so a caller must not read it
    // after success.
    std::string why = "untouched";
    auto b = parse_uuid_text(text, &why);
    ASSERT_TRUE(b) << text << ": " << why;
    EXPECT_EQ(why, "untouched") << text;
    EXPECT_EQ(format_uuid(*b), canonical) << text;
  }

  // Positions count from 1 over the whole text, wrapper included: the underscore at index 8 is
  // reported at 9, and the x after the nine characters of "urn:uuid:" at 10. Braces are accepted
  // only around the dashed form, so 32 bare digits in braces fail by their length of 34. The last
  // text has 32 characters and is therefore read as the plain form, where a dash is not a digit.
  const std::pair<const char*, const char*> bad[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7", "invalid length: expected length 32 for simple format, found 35"},
      {"{0190b8a27c3e7d4f8a1b2c3d4e5f6a7b}", "invalid length: expected length 32 for simple format, found 34"},
      {"0190b8a2_7c3e-7d4f-8a1b-2c3d4e5f6a7b", "invalid character: expected `-`, found `_` at 9"},
      {"{0190b8a2-7c3e-7d4f+8a1b-2c3d4e5f6a7b}", "invalid character: expected `-`, found `+` at 20"},
      {"0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7g",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
      {"urn:uuid:x190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 10"},
      {"0190b8a27c3e7d4f8a1b2c3d4e5f6a7-",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `-` at 32"},
  };
  for (auto [text, reason] : bad) {
    std::string why;
    EXPECT_FALSE(parse_uuid_text(text, &why)) << text;
    EXPECT_EQ(why, reason) << text;
    EXPECT_FALSE(parse_uuid_text(text, nullptr)) << text;  // no reason asked for, still refused
  }
}

// Builds an instant in UTC. The last argument counts nanoseconds, so a fraction of .120 is written
// as 120000000. The parts are simply added up, without a range check.
SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 1000 ns needs six, while
// 123456700 ns needs nine although it ends in zeros.
TEST(Rfc3339, FormatsWithShortestExactFraction) {
  const std::pair<SysTime, const char*> cases[] = {
      {at(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00+00:00"},
      {at(2025, 1, 31, 8, 15, 0, 120000000), "2025-01-31T08:15:00.120+00:00"},
      {at(2025, 1, 31, 8, 15, 0, 1000), "2025-01-31T08:15:00.000001+00:00"},
      {at(2025, 1, 31, 8, 15, 0, 123456700), "2025-01-31T08:15:00.123456700+00:00"},
      {at(2024, 2, 29, 23, 59, 59, 1), "2024-02-29T23:59:59.000000001+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 500000000), "1969-12-31T23:59:59.500+00:00"},
  };
  // The last row lies half a second before 1970, a negative count. It must round down to second 59
  // and keep a positive fraction of .500.
  for (auto [t, text] : cases) {
    EXPECT_EQ(format_rfc3339(t), text);
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, t) << text;
  }
  // Here the number of digits is fixed, and the flag chooses between "Z" and "+00:00".
  EXPECT_EQ(format_rfc3339_fixed(at(2025, 1, 31, 8, 15, 0, 120000000), 6, true),
            "2025-01-31T08:15:00.120000Z");
  // Surplus digits are cut off, not rounded: rounding .999999999 to three digits would carry into
  // the next second.
  EXPECT_EQ(format_rfc3339_fixed(at(2025, 1, 31, 8, 15, 0, 999999999), 3, false),
            "2025-01-31T08:15:00.999+00:00");

  auto now = now_rfc3339();
  auto parsed = parse_rfc3339(now);
  ASSERT_TRUE(parsed) << now;
  EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - *parsed).count()), 5);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

TEST(Rfc3339, ParsesAnyOffsetAndRefusesBadTexts) {
  const SysTime noon = at(2025, 6, 1, 12, 0, 0, 0);
  // The offset is subtracted to get UTC: 14:30 at +02:30 is 12:00, and midnight at +13:00 is 11:00
  // on the day before, here in the previous month. A tenth fraction digit is dropped, as an
  // instant holds nanoseconds.
  const std::pair<const char*, SysTime> good[] = {
      {"2025-06-01T12:00:00Z", noon},
      {"2025-06-01t12:00:00z", noon},
      {"2025-06-01 12:00:00+00:00", noon},
      {"2025-06-01T14:30:00+02:30", noon},
      {"2025-06-01T07:00:00-05:00", noon},
      {"2025-06-01T00:00:00+13:00", at(2025, 5, 31, 11, 0, 0, 0)},
      {"2025-06-01T12:00:00.1234567891Z", at(2025, 6, 1, 12, 0, 0, 123456789)},
  };
  for (auto [text, t] : good) {
    auto r = parse_rfc3339(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, t) << text;
  }
  // A time needs an offset, since without one it names no instant. Also refused are days the
  // calendar lacks, hour 24 in time or offset, one-digit fields, a point without digits, an offset
  // without its colon, and anything after the end.
  const char* bad[] = {
      "",
      "2025-06-01T12:00:00",
      "2025-06-01",
      "2025-13-01T12:00:00Z",
      "2025-02-30T12:00:00Z",
      "2025-06-01T24:00:00Z",
      "2025-06-01T12:60:00Z",
      "2025-6-01T12:00:00Z",
      "2025-06-01T12:00:00.Z",
      "2025-06-01T12:00:00+0200",
      "2025-06-01T12:00:00+24:00",
      "2025-06-01T12:00:00Z ",
      "2025-06-01X12:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

}  // namespace
}  // namespace qm
