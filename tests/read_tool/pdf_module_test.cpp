// The PDF reader module as the program opens it: the real module beside the program reads a
// PDF, and a module that is missing or damaged is a clear error naming the file, not a crash.
#include <fstream>
#include <iterator>

#include "agent-core/documents/pdf/pdf_module.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"
#include "tests/support/build_paths.h"

namespace qm::agent::read::test {
namespace {

namespace pdf = documents::pdf;

const std::filesystem::path kBuiltModule = qm::test::binary_dir() / pdf::kPdfModuleFile;

TEST(PdfModule, TheModuleBesideTheProgramReadsAPdf) {
  auto m = pdf::load_pdf_module(kBuiltModule);
  ASSERT_TRUE(m) << m.error();
  auto text = (*m)->extract_full_text(pdf_of({"Hello PDF"}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->first, "Hello PDF\n");
  EXPECT_EQ(text->second, 1u);
}

TEST(PdfModule, MissingOrDamagedModuleIsAnErrorNamingTheFile) {
  TempDir dir;
  std::ifstream in(kBuiltModule, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4096u);
  struct Case {
    const char* name;
    std::filesystem::path file;
  } cases[] = {
      {"missing", dir.path() / "absent" / pdf::kPdfModuleFile},
      {"cut short", dir.write("cut-" + std::string(pdf::kPdfModuleFile), whole.substr(0, 4096))},
      {"not a library", dir.write("text-" + std::string(pdf::kPdfModuleFile), "%PDF-1.7 is not a module\n")},
  };
  for (const auto& c : cases) {
    auto m = pdf::load_pdf_module(c.file);
    ASSERT_FALSE(m) << c.name;
    const std::string prefix = "cannot load the PDF reader module " + c.file.string() + ": ";
    EXPECT_TRUE(m.error().starts_with(prefix)) << c.name << ": " << m.error();
    EXPECT_GT(m.error().size(), prefix.size()) << c.name << ": the loader's reason follows";
  }
}

}  // namespace
}  // namespace qm::agent::read::test
