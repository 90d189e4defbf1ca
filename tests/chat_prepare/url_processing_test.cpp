// The chat's page texts: one page gives the model at most 100,000 characters with a note, and
// a stored result whose file cannot be read is left out with an error line.

#include <gtest/gtest.h>

#include "src/chat/prepare/url_processing.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

TEST(PageTextForModel, CapsAtOneHundredThousandCharactersWithANote) {
  EXPECT_EQ(text_for_model(std::string(100000, 'a')), std::string(100000, 'a')) << "at the limit nothing is cut";
  std::string wide;
  for (int i = 0; i < 100002; ++i) wide += "é";
  EXPECT_EQ(text_for_model(wide), wide.substr(0, 200000) +
                                      "\n\n[Content truncated: the first 100000 of 100002 characters are shown]");
}

TEST(ReusedFetchResult, ReadsTheStoredFileOrLogsWhyNot) {
  test::TempFolder dir("attachments");
  dir.write("fetch/abc.md", "# Stored\n\ntext");
  db::FetchResult r;
  r.id = "fr-1";
  r.url = "https://example.com/a";
  r.storage_path = "fetch/abc.md";
  auto found = load_reused_fetch_result(dir.path(), r);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://example.com/a");
  EXPECT_EQ(found->content, "# Stored\n\ntext");
  EXPECT_FALSE(found->error);

  test::LogCapture log;
  r.storage_path = "fetch/missing.md";
  EXPECT_FALSE(load_reused_fetch_result(dir.path(), r));
  r.storage_path = "../outside.md";
  EXPECT_FALSE(load_reused_fetch_result(dir.path(), r));
  std::vector<std::string> errors;
  for (const auto& line : log.take())
    if (line.level == qm::log::Level::Error) errors.push_back(line.message);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Failed to read fetch_result fr-1 from fetch/missing.md: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("Failed to read fetch_result fr-1 from ../outside.md: ")) << errors[1];
}

}  // namespace
}  // namespace qm::chat
