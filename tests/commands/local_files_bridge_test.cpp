// Local-file commands through the headless bridge: stored files by storage path (never outside
// the attachments folder), picked files and folders by full path, and mention candidates.

#include <gtest/gtest.h>

#include <fstream>

#include "src/commands/resources/local_files.h"
#include "tests/commands/bridge.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/temp_folder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using qm::test::write_file;

// Files are written straight to disk and no command registers them, so each read depends on the
// storage path alone, counted from the attachments folder.
TEST(LocalFileCommands, StoredFilesStayInsideTheAttachmentsFolder) {
  auto& b = Bridge::get();
  fs::path files = b.app_data() / "attachments" / "files";
  // Three bytes fill one base64 group exactly ("abc" is "YWJj"), while a single byte leaves two
  // places to pad ("a" is "YQ=="). The pair covers the encoder with and without padding.
  write_file(files / "three.bin", "abc");
  write_file(files / "one.bin", "a");
  write_file(files / "doc.PDF", "%PDF-1.4 broken");
  write_file(files / "notes.pdf", "plain notes");
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this file cannot be answered as text
  // and must give an error.
  write_file(files / "bad.txt", std::string("\xff\xfe", 2));
  write_file(b.app_data() / "attachments" / "fetch" / "page.md", "# fetched");
  EXPECT_EQ(b.ok("read_image_base64", {{"storagePath", "files/three.bin"}}), "YWJj");
  EXPECT_EQ(b.ok("read_image_base64", {{"storagePath", "files/one.bin"}}), "YQ==");
  EXPECT_EQ(b.ok("read_fetch_content", {{"storagePath", "fetch/page.md"}}), "# fetched");
  EXPECT_EQ(b.ok("read_file_content", {{"storagePath", "files/notes.pdf"}}), "plain notes");
  // rfind with position 0 matches at the very start or not at all, so a result of 0 means "begins
  // with". The cause after the prefix is left open.
  EXPECT_EQ(b.err("read_file_content", {{"storagePath", "files/doc.PDF"}}).rfind("Failed to extract PDF text: ", 0), 0u);
  EXPECT_FALSE(b.err("read_file_content", {{"storagePath", "files/bad.txt"}}).empty());
  // A stored path that leaves the folder is refused, never read.
  for (const char* escape : {"../data.db", "files/../../data.db", "/etc/hostname", "files/../../../home"}) {
    // The first two paths both reach data.db beside the attachments folder; the second first
    // enters a real subfolder, so a check of the leading ".." alone would miss it. The third is
    // absolute, and joining an absolute path with std::filesystem drops the base. The last climbs
    // three levels, out of the application data altogether.
    for (const char* cmd : {"read_image_base64", "read_fetch_content", "read_file_content"}) {
      auto a = b.call(cmd, {{"storagePath", escape}});
      EXPECT_EQ(a.status, 400) << cmd << " " << escape << " " << a.value;
    }
  }
}

// A stored PDF answers its text through the PDF reader module, whatever the case of its
// extension; a file named .pdf that is not a PDF is read as text, and a damaged PDF fails.
TEST(LocalFileCommands, StoredPdfAnswersItsText) {
  auto& b = Bridge::get();
  fs::path files = b.app_data() / "attachments" / "files";
  write_file(files / "minutes.PDF", agent::read::test::pdf_of({"Quokka census minutes", "Second page wombats"}));
  std::string text = b.ok("read_file_content", {{"storagePath", "files/minutes.PDF"}});
  // Both positions are checked against npos before they are compared: npos is the largest value,
  // so a missing second page would still pass the "less than" check.
  const auto first = text.find("Quokka census minutes");
  const auto second = text.find("Second page wombats");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  EXPECT_EQ(text.find("%PDF"), std::string::npos) << "the raw file came back";
  // Cut short, the file is no document any more: the reader's cause follows the prefix.
  std::string pdf = agent::read::test::pdf_of({"Cut short"});
  // The first 60 bytes keep the %PDF signature, so the file still goes to the PDF reader and not
  // to the text path, but the end of the document is gone.
  write_file(files / "cut.pdf", pdf.substr(0, 60));
  std::string cut = b.err("read_file_content", {{"storagePath", "files/cut.pdf"}});
  EXPECT_EQ(cut.rfind("Failed to extract PDF text: ", 0), 0u) << cut;
  // Strictly longer than the prefix, so an error with an empty cause fails here.
  EXPECT_GT(cut.size(), std::string("Failed to extract PDF text: ").size()) << cut;
}

TEST(LocalFileCommands, PickedFilesByFullPath) {
  auto& b = Bridge::get();
  fs::path dir = b.home() / "picked";
  write_file(dir / "t.txt", "text ünïcode");
  // The explicit length is needed: built from the bare literal, the string would end at the
  // leading NUL and the file would be empty. The two bytes 00 FF encode to "AP8=", with one "="
  // for the missing third byte.
  write_file(dir / "bin", std::string("\x00\xff", 2));
  EXPECT_EQ(b.ok("read_text_file_from_path", {{"path", (dir / "t.txt").string()}}), "text ünïcode");
  EXPECT_EQ(b.ok("read_file_as_base64", {{"path", (dir / "bin").string()}}), "AP8=");
  // The size is in bytes, not characters: the text has 12 characters, and ü and ï take two bytes
  // each in UTF-8, which makes 14.
  EXPECT_EQ(b.ok("get_path_file_size", {{"path", (dir / "t.txt").string()}}), 14);
  std::string missing = (dir / "missing").string();
  for (const char* cmd : {"read_text_file_from_path", "read_file_as_base64", "get_path_file_size"})
    EXPECT_EQ(b.err(cmd, {{"path", missing}}).rfind("Failed to read file " + missing + ": ", 0), 0u) << cmd;
  // The same file that base64 returned above is refused as text, since 0xFF is not UTF-8.
  EXPECT_EQ(b.err("read_text_file_from_path", {{"path", (dir / "bin").string()}})
                .rfind("Failed to read file " + (dir / "bin").string() + ": ", 0),
            0u);
}

TEST(LocalFileCommands, FolderListingFormat) {
  auto& b = Bridge::get();
  fs::path dir = b.home() / "listing";
  // Made out of order and in mixed case to pin the sorting: folders come before files, and within
  // each group case is ignored. Plain byte order would put "Beta" before "alpha".
  for (const char* d : {"gamma", "Beta", "alpha"}) fs::create_directories(dir / d);
  write_file(dir / "b.txt", std::string(1536, 'x'));
  write_file(dir / "A.txt", std::string(1023, 'x'));
  const std::string header =
      "Folder: " + dir.string() +
      "\nAttached by the user as a one-level listing. It is not the working directory and grants no extra access. "
      "Folders end with \"/\". Use glob or bash (ls, find) on this absolute path for deeper levels, and read for file "
      "contents.\n";
  EXPECT_EQ(b.ok("list_folder_for_attachment", {{"path", dir.string()}}),
            header + "5 entries:\n\nalpha/\nBeta/\ngamma/\nA.txt  (1023 B)\nb.txt  (1.5 KB)\n");
  fs::create_directories(b.home() / "empty");
  // The expected text reuses the header from its second line on, since only the first line names
  // the folder. An empty folder still gets a count line and the blank line after it.
  EXPECT_EQ(b.ok("list_folder_for_attachment", {{"path", (b.home() / "empty").string()}}).get<std::string>(),
            "Folder: " + (b.home() / "empty").string() + "\n" + header.substr(header.find('\n') + 1) + "0 entries:\n\n");

  std::string file = (dir / "b.txt").string();
  EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", file}}).rfind("Failed to list folder " + file + ": ", 0), 0u);
  // The folder is created first so that the refusal comes from the read policy and not from a
  // missing path.
  fs::create_directories(b.home() / ".ssh");
  EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", (b.home() / ".ssh").string()}}),
            "Read blocked: cloud and tool credentials (~/.ssh)");
  // The attachments folder is refused too, although stored files can be read by storage path. The
  // message names the application-data root, not the folder that was asked for.
  EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", (b.app_data() / "attachments").string()}}),
            "Read blocked: Quillmere app data (" + b.app_data().string() + ")");
  // A dot in the name is not what blocks a folder: this one lies under ~/.config and is listed.
  fs::create_directories(b.home() / ".config" / "fish");
  EXPECT_EQ(b.call("list_folder_for_attachment", {{"path", (b.home() / ".config" / "fish").string()}}).status, 200);
}

// The folder path is resolved in one walk: a deep path is listed, a link that leads into a
// blocked folder is blocked as the place it reaches, and a path past the accepted length is
// refused with the reason.
TEST(LocalFileCommands, LongAndLinkedFolderPaths) {
  auto& b = Bridge::get();
  fs::path deep = b.home() / "deep";
  fs::create_directory(deep);
  // "/=" changes deep itself, so each turn creates one level below the last and deep ends at the
  // bottom. A level adds 2 bytes, about 2000 in all, which leaves room for the home path under the
  // 4096 limit.
  for (int i = 0; i < 1000; ++i) fs::create_directory(deep /= "d");
  write_file(deep / "leaf.txt", "x");
  std::string listing = b.ok("list_folder_for_attachment", {{"path", deep.string()}});
  EXPECT_NE(listing.find("1 entries:\n\nleaf.txt  (1 B)\n"), std::string::npos) << listing.substr(0, 200);

  fs::create_directories(b.home() / ".ssh" / "keys");
  fs::create_symlink(b.home() / ".ssh", b.home() / "innocent");
  // A relative link target counts from the folder that holds the link: from deep,
  // "../innocent/keys" passes through the second link and ends in .ssh/keys. The policy has to
  // follow both.
  fs::create_symlink("../innocent/keys", b.home() / "deep" / "hop");
  // The last path goes on into names that do not exist. It must still answer with the block, not
  // with a "not found" error. The paths start again from b.home() because deep now points at the
  // bottom folder.
  for (const fs::path& p : {b.home() / "innocent", b.home() / "innocent" / "keys", b.home() / "deep" / "hop",
                            b.home() / "deep" / "hop" / "missing" / "more"})
    EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", p.string()}}),
              "Read blocked: cloud and tool credentials (~/.ssh)")
        << p;

  // The slash plus 4096 letters is 4097 bytes, one past the limit. The expected message spells
  // both numbers out, so it has to change along with LIST_FOLDER_MAX_PATH_BYTES.
  std::string too_long = "/" + std::string(commands::LIST_FOLDER_MAX_PATH_BYTES, 'a');
  EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", too_long}}),
            "Failed to list folder: the path is 4097 bytes long, more than the 4096 accepted");
  std::string many = "";
  for (int i = 0; i < 50000; ++i) many += "/a";
  EXPECT_EQ(b.err("list_folder_for_attachment", {{"path", many}}),
            "Failed to list folder: the path is 100000 bytes long, more than the 4096 accepted");
}

// Calls the formatter directly, without the bridge or the disk, so sizes and entry counts can be
// chosen freely.
TEST(LocalFileCommands, ListingSizesAndCuts) {
  using commands::FolderEntry;
  // Cuts off everything up to the first ":\n\n", which ends the count line in both the full and
  // the shortened form, and leaves the entry lines.
  auto body = [](const std::string& listing) { return listing.substr(listing.find(":\n\n") + 3); };
  struct Case {
    std::uint64_t size;
    std::string line;
  };
  // The unit is chosen before rounding: 1048575 bytes is below 1 MB, so it stays in KB, and
  // 1023.999 rounds up to "1024.0 KB". One byte more gives "1.0 MB".
  for (auto [size, line] : {Case{1023, "f  (1023 B)\n"}, Case{1024, "f  (1.0 KB)\n"}, Case{1536, "f  (1.5 KB)\n"},
                            Case{1048575, "f  (1024.0 KB)\n"}, Case{1048576, "f  (1.0 MB)\n"}, Case{0, "f  (0 B)\n"}})
    EXPECT_EQ(body(commands::format_folder_listing("/p", {FolderEntry{"f", false, size}})), line);

  std::vector<FolderEntry> many;
  // Numbers from 1000 keep the names equally long. A line such as "f1000  (1 B)" takes 13 bytes,
  // so 500 of them are about 6500 bytes and the entry limit applies long before the byte limit.
  for (int i = 0; i < 600; ++i) many.push_back({"f" + std::to_string(1000 + i), false, 1});
  auto listing = commands::format_folder_listing("/p", many);
  EXPECT_NE(listing.find("600 entries (showing the first 500; use glob or bash `ls` on the folder for the rest):\n\n"),
            std::string::npos);
  // Two header lines, the count line with the blank line after it, then 500 entries.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2 + 2 + 500);

  // Long names pass the byte cap before 500 lines: the cut falls at the last line that fits.
  std::vector<FolderEntry> wide;
  // Each name is 3 digits and 197 letters; the "/" of a folder and the newline make 202 bytes. 253
  // lines take 51106 bytes, and a 254th would reach 51308.
  for (int i = 0; i < 300; ++i) wide.push_back({std::to_string(100 + i) + std::string(197, 'n'), true, 0});
  listing = commands::format_folder_listing("/p", wide);  // 202 bytes a line: 253 fit in 51200
  EXPECT_NE(listing.find("300 entries (showing the first 253;"), std::string::npos);
  // The byte limit covers the entry lines alone, so the header is cut off before measuring.
  EXPECT_LE(body(listing).size(), commands::FOLDER_LISTING_MAX_BYTES);
  EXPECT_NE(commands::format_folder_listing("/p", {{"x", false, 1}}).find("1 entries:"), std::string::npos);
}

TEST(LocalFileCommands, MentionCandidatesHonourIgnoreRulesAndThePolicy) {
  auto& b = Bridge::get();
  fs::path repo = b.home() / "repo";
  // No git command runs here: a .git folder with just info inside stands for the repository.
  fs::create_directories(repo / ".git" / "info");
  write_file(repo / ".gitignore", "ignored.txt\nbuild/\n");
  write_file(repo / "docs" / "notes.txt", "n");
  write_file(repo / ".hidden" / "x.txt", "h");
  write_file(repo / "ignored.txt", "i");
  write_file(repo / "build" / "out.o", "o");
  // .env and config/credentials.json match no ignore line; they must be missing from the answer
  // all the same. The empty folder adds nothing either, as candidates are files.
  write_file(repo / ".env", "SECRET=1");
  write_file(repo / "config" / "credentials.json", "{}");
  write_file(repo / "B.txt", "b");
  write_file(repo / "a.txt", "a");
  fs::create_directories(repo / "emptydir");
  // Candidates are relative to the root and in byte order, so "B.txt" precedes "a.txt", unlike in
  // the folder listing above.
  EXPECT_EQ(b.ok("list_mention_candidates", {{"root", repo.string()}}),
            json::array({"B.txt", "a.txt", "docs/notes.txt"}));
  // From a folder inside the repository, the rules above it apply as the search tools read
  // them: an anchored line of the top's ignore file, the repository's exclude file, and a
  // deeper file's "!" taking back what a shallower one ignored.
  write_file(repo / ".gitignore", "ignored.txt\nbuild/\n/docs/drafts/\n*.log\n");
  write_file(repo / ".git" / "info" / "exclude", "private.md\n");
  // The anchored "/docs/drafts/" counts from the repository's top. Matched from the requested
  // root, docs, it would miss this file.
  write_file(repo / "docs" / "drafts" / "d.txt", "d");
  write_file(repo / "docs" / "private.md", "p");
  write_file(repo / "docs" / "keep" / ".gitignore", "!wanted.log\n");
  write_file(repo / "docs" / "keep" / "wanted.log", "w");
  // Stays ignored by the top's "*.log", which shows that the "!" line frees wanted.log alone.
  write_file(repo / "docs" / "keep" / "other.log", "o");
  EXPECT_EQ(b.ok("list_mention_candidates", {{"root", (repo / "docs").string()}}),
            json::array({"keep/wanted.log", "notes.txt"}));
  // A root that does not exist gives an empty list, while a blocked one is an error.
  EXPECT_EQ(b.ok("list_mention_candidates", {{"root", (b.home() / "nowhere").string()}}), json::array());
  EXPECT_EQ(b.err("list_mention_candidates", {{"root", (b.home() / ".ssh").string()}}),
            "Read blocked: cloud and tool credentials (~/.ssh)");
}

}  // namespace
}  // namespace qm::testing
