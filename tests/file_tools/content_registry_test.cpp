/*
 * Exercises a FileContentRegistry, which remembers by path what a file's content was and how often
 * the same edit that changes nothing was tried. Tests record text under a path, then compare later
 * text with it to get NotRecorded, Unchanged or Changed. Each test builds its own registry, so the
 * calls inside one test depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent-core/tools/files/content_registry.h"
#include "tests/support/temp_folder.h"

namespace qm::file_tools {
namespace {

TEST(ContentRegistry, StatesFollowTheRecordedContent) {
  FileContentRegistry r;
  EXPECT_EQ(r.file_content_state("/nowhere/a", "x"), ContentState::NotRecorded);
  EXPECT_EQ(r.record_file_content("/nowhere/a", "a\r\nb"), "e670");  // same tag as "a\nb"
  EXPECT_EQ(r.file_content_state("/nowhere/a", "a\nb"), ContentState::Unchanged);
  // A lone carriage return is not folded into a newline as the CRLF pair is, so this counts as
  // different content.
  EXPECT_EQ(r.file_content_state("/nowhere/a", "a\rb"), ContentState::Changed);
}

TEST(ContentRegistry, FourMebibytesIsTheLimit) {
  FileContentRegistry r;
  ASSERT_TRUE(r.record_file_content("/nowhere/big", "small"));
  EXPECT_TRUE(r.record_file_content("/nowhere/big", std::string(kMaxRecordedContent, 'a')));
  EXPECT_FALSE(r.record_file_content("/nowhere/big", std::string(kMaxRecordedContent + 1, 'a')));
  // The refused oversized text did not disturb the record made before it.
  EXPECT_EQ(r.file_content_state("/nowhere/big", std::string(kMaxRecordedContent, 'a')), ContentState::Unchanged);
}

TEST(ContentRegistry, TheFirstRecordedKeyLeavesFirst) {
  FileContentRegistry r;
  r.record_file_content("/k/0", "x");
  // Keys 0 to 255 make 256 records, so the next new key pushes one out.
  for (int i = 1; i < 256; ++i) r.record_file_content("/k/" + std::to_string(i), "x");
  r.record_file_content("/k/0", "y");  // recording again keeps its place in the queue
  r.record_file_content("/k/256", "x");
  EXPECT_EQ(r.file_content_state("/k/0", "y"), ContentState::NotRecorded);
  EXPECT_EQ(r.file_content_state("/k/1", "x"), ContentState::Unchanged);
}

TEST(ContentRegistry, NoopAttemptsCountRepeatsOfOneFingerprint) {
  FileContentRegistry r;
  EXPECT_EQ(r.count_noop_attempt("/f", 7).count, 1u);
  EXPECT_EQ(r.count_noop_attempt("/f", 7).count, 2u);
  auto third = r.count_noop_attempt("/f", 7);
  EXPECT_EQ(third.count, 3u);
  EXPECT_TRUE(third.repeated);
  EXPECT_EQ(r.count_noop_attempt("/f", 8).count, 1u);
  // Without this call the next count for fingerprint 8 would be 2.
  r.clear_noop_attempts("/f");
  EXPECT_EQ(r.count_noop_attempt("/f", 8).count, 1u);
}

TEST(ContentRegistry, TwoSpellingsOfOneFileShareARecord) {
  qm::test::TempFolder tmp;
  std::filesystem::create_directories(tmp.path() / "d");
  std::ofstream(tmp.path() / "d" / "f.txt") << "x";
  FileContentRegistry r;
  r.record_file_content(tmp.path() / "d" / "f.txt", "x");
  EXPECT_EQ(r.file_content_state(tmp.path() / "d" / ".." / "d" / "f.txt", "x"), ContentState::Unchanged);
}

}  // namespace
}  // namespace qm::file_tools
