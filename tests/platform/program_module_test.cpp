// Opening a module of the program: a real shared object opens and its entry is found; a file
// that is missing, is no shared object or is cut short is refused with its reason, never with
// a crash of the process.
#include "platform/process/program_module.h"

#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace qm::proc {
namespace {

namespace fs = std::filesystem;

// The file of a shared object this process has loaded (the C library).
fs::path loaded_library(std::string_view name_part) {
  struct Search {
    std::string_view part;
    fs::path found;
  } search{name_part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (s->found.empty() && name.find(s->part) != std::string_view::npos) s->found = std::string(name);
        return 0;
      },
      &search);
  return search.found;
}

TEST(ProgramModule, ALibraryOpensAndItsEntryIsFound) {
  const fs::path libc = loaded_library("libc.so");
  ASSERT_FALSE(libc.empty());
  auto opened = open_module(libc, "strlen");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_NE(opened->entry, nullptr);
  auto no_entry = open_module(libc, "no_such_entry_of_a_module");
  ASSERT_TRUE(no_entry) << no_entry.error();
  EXPECT_EQ(no_entry->entry, nullptr);
  close_module(opened->handle);
  close_module(no_entry->handle);
}

TEST(ProgramModule, UnusableFilesAreRefusedWithTheirReason) {
  qm::test::TempFolder dir;
  const fs::path libc = loaded_library("libc.so");
  ASSERT_FALSE(libc.empty());
  // Half of a real library: its header promises segments the file does not hold.
  std::ifstream in(libc, std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), {});
  qm::test::write_file(dir.path() / "half.so", std::string_view(whole).substr(0, whole.size() / 2));
  qm::test::write_file(dir.path() / "text.so", "not a shared object\n");

  struct Case {
    std::string file;
    std::string reason_part;
  };
  for (const Case& c : {Case{"missing.so", "No such file"}, Case{"text.so", "text.so"},
                        Case{"half.so", "the file is cut short"}}) {
    auto opened = open_module(dir.path() / c.file, "strlen");
    ASSERT_FALSE(opened) << c.file;
    EXPECT_NE(opened.error().find(c.reason_part), std::string::npos) << c.file << ": " << opened.error();
  }
}

TEST(ProgramModule, ModulesLiveBesideTheProgram) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(beside_program("libquillmere-x.so"), exe.parent_path() / "libquillmere-x.so");
}

}  // namespace
}  // namespace qm::proc
