/*
 * Checks how a filter is parsed from a comma-separated list of directives and how it then decides
 * whether a record of a given level and target passes.
 */
#include "src/services/log_filter.h"

#include <gtest/gtest.h>

namespace qm::log {
namespace {

// A longer matching target beats a shorter one, and a bare level covers targets that nothing else
// matches. With no bare level such targets are silent, even for errors. A target without a level
// lets everything through, and of two directives for one target the last wins.
TEST(LevelFilter, DirectivesDecideByTheMostSpecificTarget) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {"info", Level::Info, "quillmere_desktop_lib", true},
      {"info", Level::Debug, "quillmere_desktop_lib", false},
      {"info", Level::Error, "anything::else", true},
      {"warn", Level::Info, "quillmere_desktop_lib::logger", false},
      {"WARN", Level::Warn, "x", true},
      {"trace", Level::Trace, "x", true},
      {"off", Level::Error, "x", false},
      {"info,quillmere_desktop_lib::db=trace", Level::Trace, "quillmere_desktop_lib::db::pool", true},
      {"info,quillmere_desktop_lib::db=trace", Level::Debug, "quillmere_desktop_lib::logger", false},
      {"info,quillmere_desktop_lib=warn,quillmere_desktop_lib::db=debug", Level::Debug,
       "quillmere_desktop_lib::db", true},
      {"info,quillmere_desktop_lib=warn,quillmere_desktop_lib::db=debug", Level::Info,
       "quillmere_desktop_lib::keychain", false},
      {"quillmere_desktop_lib=debug", Level::Error, "other", false},
      {"quillmere_desktop_lib", Level::Trace, "quillmere_desktop_lib::x", true},
      {" debug , a=error ", Level::Debug, "b", true},
      {"a=info,a=error", Level::Warn, "a", false},
  };
  for (const auto& c : cases) {
    auto f = LevelFilter::parse(c.directives);
    ASSERT_TRUE(f.has_value()) << c.directives;
    EXPECT_EQ(f->enabled(c.level, c.target), c.passes) << c.directives << " / " << c.target;
  }
}

TEST(LevelFilter, AMalformedDirectiveRejectsTheWholeList) {
  for (const char* bad : {"", ",", "info,=debug", "a=loud", "verbose!", "a=b=c"})
    EXPECT_FALSE(LevelFilter::parse(bad).has_value()) << bad;
  auto f = LevelFilter::parse("error,a::b=debug");
  ASSERT_TRUE(f.has_value());
  // The most verbose level in the list, although only `a::b` reaches it.
  EXPECT_EQ(f->max_level(), Level::Debug);
}

}  // namespace
}  // namespace qm::log
