// The image module as the program opens it: a module that is missing or damaged is a clear
// error naming the file, not a crash (a fit then fails with that error).
#include <fstream>
#include <iterator>

#include "agent-core/documents/images/image_module.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"
#include "tests/support/build_paths.h"

namespace qm::agent::read::test {
namespace {

namespace images = documents::images;

TEST(ImageModule, MissingOrDamagedModuleIsAnErrorNamingTheFile) {
  TempDir dir;
  std::ifstream in(qm::test::binary_dir() / images::kImageModuleFile, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4096u);
  struct Case {
    const char* name;
    std::filesystem::path file;
  } cases[] = {
      {"missing", dir.path() / "absent" / images::kImageModuleFile},
      {"cut short", dir.write("cut-" + std::string(images::kImageModuleFile), whole.substr(0, 4096))},
      {"not a library", dir.write("text-" + std::string(images::kImageModuleFile), "\x89PNG is not a module\n")},
  };
  for (const auto& c : cases) {
    auto m = images::load_image_module(c.file);
    ASSERT_FALSE(m) << c.name;
    const std::string prefix = "cannot load the image module " + c.file.string() + ": ";
    EXPECT_TRUE(m.error().starts_with(prefix)) << c.name << ": " << m.error();
    EXPECT_GT(m.error().size(), prefix.size()) << c.name << ": the loader's reason follows";
  }
}

}  // namespace
}  // namespace qm::agent::read::test
