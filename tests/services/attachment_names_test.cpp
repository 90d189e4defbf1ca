// The extension that stored attachments and fetched blobs get from a MIME type.
#include <gtest/gtest.h>

#include "src/services/attachment_blobs.h"

namespace qm::services {
namespace {

TEST(MimeToExtension, ExactWholeTextMatch) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/html", "html"},       {"text/plain", "txt"},         {"text/markdown", "md"},
      {"image/png", "png"},        {"image/gif", "gif"},          {"image/jpeg", "jpg"},
      {"image/webp", "webp"},      {"application/pdf", "pdf"},    {"application/json", "json"},
      {"image/jpg", "bin"},        {"IMAGE/PNG", "bin"},          {"text/plain; charset=utf-8", "bin"},
      {"", "bin"},                 {"application/octet-stream", "bin"},
  };
  for (const auto& [mime, ext] : cases) EXPECT_EQ(mime_to_extension(mime), ext) << mime;
}

}  // namespace
}  // namespace qm::services
