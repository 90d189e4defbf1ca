// The content hash of stored files, against digests of the reference tool.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/blake3.h"

namespace qm::crypto {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(Blake3, MatchesReferenceDigests) {
  // One block, one partial chunk, just over one chunk, an even tree and an uneven tree.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {std::string(1025, '\0'), "d2beb49d87e59db174cb3ff1440f1899422968df670d060fd7ce759e8cc160e7"},
      {pattern(1024), "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {pattern(4096), "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {pattern(3072), "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {pattern(5000), "ee78d92070de3df1c57c37002abf0a6b1a6589acdeef4d8ffac7cf3d9e8f2836"},
  };
  for (const auto& [input, hex] : cases) EXPECT_EQ(blake3_hex(input), hex) << input.size();
}

}  // namespace
}  // namespace qm::crypto
