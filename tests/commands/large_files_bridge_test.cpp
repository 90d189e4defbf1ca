// Files of 2 GiB given to every command that reads a user's file, through the headless bridge:
// a PDF is read in place by the PDF reader and a file that must come back whole is refused
// before a byte is read, so the program's peak memory stays far below the file's size. The
// files are sparse (a header, then a hole), so they take no disk.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "tests/commands/bridge.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/sanitizers.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

constexpr off_t kFileBytes = off_t{2} << 30;

// A file of kFileBytes that starts with `head`; the rest is a hole.
void sparse_file(const fs::path& path, std::string_view head) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, kFileBytes), 0);
  ::close(fd);
}

// A sound one-page PDF of about kFileBytes that shows `words`. Its first object is a stream
// that spans the hole (as a scanned page's image would), and the page's objects and the
// cross-reference table, whose offsets lie past the hole, end the file.
void sparse_pdf(const fs::path& path, const std::string& words) {
  const off_t hole = kFileBytes - 8192;
  const std::string head = "%PDF-1.7\n";
  const std::string first = head + "1 0 obj\n<< /Length " + std::to_string(hole) + " >>\nstream\n";
  const off_t base = static_cast<off_t>(first.size()) + hole;
  const std::string stream = "BT /F1 24 Tf 72 720 Td (" + words + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 3 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string tail = "\nendstream\nendobj\n";
  std::vector<off_t> offsets = {static_cast<off_t>(head.size())};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(base + static_cast<off_t>(tail.size()));
    tail += std::to_string(i + 2) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const off_t xref = base + static_cast<off_t>(tail.size());
  tail += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (off_t o : offsets) tail += fmt::format("{:010} 00000 n \n", o);
  tail += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 2 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  sparse_file(path, first);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), base), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::ftruncate(fd, base + static_cast<off_t>(tail.size())), 0);
  ::close(fd);
}

// The peak resident size of process `pid` so far, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST(LargeFiles, ReadInPlaceOrRefusedBeforeTheyAreRead) {
  auto& b = Bridge::get();
  const fs::path picked = b.home() / "large";
  const fs::path stored = b.app_data() / "attachments";
  const std::string pdf_head = "%PDF-1.7\n";
  sparse_file(picked / "scan.pdf", pdf_head);
  sparse_pdf(picked / "atlas.pdf", "Sparse giant atlas");
  sparse_pdf(stored / "files" / "atlas.pdf", "Stored giant atlas");
  sparse_file(picked / "dump.bin", "");
  sparse_file(stored / "files" / "scan.pdf", pdf_head);
  sparse_file(stored / "files" / "log.txt", "");
  sparse_file(stored / "files" / "photo.png", "\x89PNG");
  sparse_file(stored / "files" / "report.docx", "PK");
  sparse_file(stored / "fetch" / "page.md", "");

  // A first small read of each kind brings the PDF reader and every buffer into being.
  qm::test::write_file(picked / "small.pdf", agent::read::test::pdf_of({"Small print"}));
  EXPECT_NE(b.ok("extract_pdf_text_from_path", {{"path", (picked / "small.pdf").string()}}).get<std::string>().find(
                "Small print"),
            std::string::npos);
  qm::test::write_file(stored / "files" / "small.pdf", agent::read::test::pdf_of({"Stored print"}));
  EXPECT_NE(b.ok("read_file_content", {{"storagePath", "files/small.pdf"}}).get<std::string>().find("Stored print"),
            std::string::npos);
  const long before = peak_kib(b.pid());
  ASSERT_GT(before, 0);

  // A sound PDF is read in place, however large: its text comes back.
  EXPECT_NE(b.ok("extract_pdf_text_from_path", {{"path", (picked / "atlas.pdf").string()}}).get<std::string>().find(
                "Sparse giant atlas"),
            std::string::npos);
  EXPECT_NE(b.ok("read_file_content", {{"storagePath", "files/atlas.pdf"}}).get<std::string>().find("Stored giant atlas"),
            std::string::npos);

  // A damaged one would have to be rebuilt by reading all of it: refused at once.
  const std::string damaged =
      "Failed to extract PDF text: the PDF is damaged (no cross-reference table at its end) and, at 2048 MB, too "
      "large to rebuild (limit 200 MB)";
  const std::string refusal = "the file is 2048 MB, more than the 200 MB that can be read at once";
  const std::string dump = (picked / "dump.bin").string();
  struct Case {
    std::string command;
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"extract_pdf_text_from_path", {{"path", (picked / "scan.pdf").string()}}, damaged},
      {"read_file_content", {{"storagePath", "files/scan.pdf"}}, damaged},
      {"read_file_as_base64", {{"path", dump}}, "Failed to read file " + dump + ": " + refusal},
      {"read_text_file_from_path", {{"path", dump}}, "Failed to read file " + dump + ": " + refusal},
      {"read_file_content", {{"storagePath", "files/log.txt"}}, refusal},
      {"read_image_base64", {{"storagePath", "files/photo.png"}}, refusal},
      {"read_fetch_content", {{"storagePath", "fetch/page.md"}}, refusal},
      {"extract_office_text_from_storage", {{"storagePath", "files/report.docx"}}, refusal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.err(c.command, c.args), c.want) << c.command << " " << c.args.dump();
  }

  // A whole copy of one file would be 2 GiB. AddressSanitizer keeps freed blocks in quarantine
  // and grows its heap in large steps, so there the margin is wider.
  const long kAllowedKib = qm::test::under_address_sanitizer() ? 400 * 1024 : 200 * 1024;
  const long after = peak_kib(b.pid());
  EXPECT_LT(after - before, kAllowedKib) << "peak grew from " << before << " KiB to " << after << " KiB";
}

}  // namespace
}  // namespace qm::testing
