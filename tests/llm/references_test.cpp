#include "src/llm/references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/db/conversations/attachments.h"
#include "tests/llm/support.h"
#include "tests/store_conv/fixture.h"

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

// Expected for a foreign scheme, for a reference with nothing after the scheme, and for an
// attachment whose stored path leaves its folder. As in the helpers below, r is the full
// reference, scheme included.
std::string unknown(const std::string& r) {
  return "Unknown reference: " + r +
         ". Only attachment:// and tool-output:// references given in this conversation can be read.";
}
std::string not_attachment(const std::string& r) {
  return r + " is not an attachment of this conversation. Use the references listed in this conversation's "
             "<attachments> blocks.";
}
// Expected when the database knows the attachment but its file is not on disk.
std::string not_downloaded(const std::string& r) {
  return r + " has not been downloaded to this device yet (it was attached on another device and sync has not "
             "fetched it). Ask the user to reopen the conversation once sync finishes.";
}
std::string output_gone(const std::string& r) {
  return r + " no longer exists: saved tool output is kept for 7 days and only on the device that ran the command. "
             "Re-run the command if you need the full output again.";
}

class References : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base class goes first, since dir(), pool() and the conversation helpers below belong to
    // it.
    StoreTest::SetUp();
    attachments = dir() / "attachments";
    outputs = dir() / "tool-outputs" / "conv";
    conv = conversation();
    other_conv = conversation("Other");
    const auto msg = add(conv, "see files").id;
    attach(msg, "Quarterly.pdf", "files/aa/report.pdf", true);
    attach(msg, "missing.txt", "files/bb/missing.txt", false);
    const auto gone = attach(msg, "gone.txt", "files/cc/gone.txt", true);
    // The file of this attachment stays on disk and its link stays in place, so only the deletion
    // mark can be the reason it is refused.
    pool().execute("UPDATE files SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", gone);
    attach(msg, "evil.txt", "../outside/evil.txt", false);
    // Written exactly where "../outside/evil.txt" leads from the attachments folder. The file
    // therefore exists, and a refusal cannot come from it being missing.
    testing::write_file(dir() / "outside" / "evil.txt", "secret");
    // Linked and on disk like the good one, but under the other conversation.
    attach(add(other_conv, "elsewhere").id, "theirs.txt", "files/dd/theirs.txt", true);
    testing::write_file(outputs / "out-1.txt", "long output");
    // A directory inside the outputs folder, to show that an existing name is not enough: it must
    // be a file.
    fs::create_directories(outputs / "sub");
  }

  // Adds the file row, links it to the message and, if asked, writes a one-byte file at the
  // storage path. Returns the file's id, which SetUp needs to mark one as deleted.
  std::string attach(const std::string& message_id, const std::string& name, const std::string& storage_path,
                     bool on_disk) {
    // Static, so it keeps counting across tests in one process. The 64-character string below
    // differs in its last character: five calls per SetUp give '0' to '4' for the first test and
    // '5' to '9' for the second.
    static int n = 0;
    const auto file = db::insert_file(*pool().acquire(), name, "text/plain", storage_path, std::string(63, 'a') + char('0' + n++), 1);
    db::link_message_attachment(*pool().acquire(), message_id, file.id, std::nullopt);
    if (on_disk) testing::write_file(attachments / storage_path, "x");
    return file.id;
  }

  ConversationReferenceResolver resolver(bool with_outputs = true) {
    db::DbPools pools{pool_ptr(), pool_ptr()};
    return ConversationReferenceResolver(conv, attachments, with_outputs ? std::optional(outputs) : std::nullopt, pools);
  }
  // Aliases an empty shared_ptr, so the result points at the fixture's pool without owning it and
  // never deletes it. A resolver must not outlive the fixture.
  db::PoolPtr pool_ptr() { return std::shared_ptr<db::Pool>(std::shared_ptr<db::Pool>{}, &pool()); }

  fs::path attachments, outputs;
  std::string conv, other_conv;
};

TEST_F(References, ResolveInsideTheirFoldersOrExplainWhyNot) {
  struct Case {
    std::string reference;
    std::optional<fs::path> path;  // the file, or else the error below
    std::string error;
  };
  // The name after the scheme is the last part of the stored path, report.pdf, not the display
  // name Quarterly.pdf. Blanks around it are trimmed, but blanks alone are malformed, as are
  // separators and "..". Percent escapes are not decoded: "%2e%2e%2fevil.txt" is just a name no
  // attachment has. Schemes are case-sensitive.
  const std::vector<Case> cases = {
      {"attachment://report.pdf", attachments / "files/aa/report.pdf", ""},
      {"attachment://  report.pdf\t", attachments / "files/aa/report.pdf", ""},
      {"tool-output://out-1.txt", outputs / "out-1.txt", ""},
      {"attachment://Quarterly.pdf", std::nullopt, not_attachment("attachment://Quarterly.pdf")},
      {"attachment://gone.txt", std::nullopt, not_attachment("attachment://gone.txt")},
      {"attachment://theirs.txt", std::nullopt, not_attachment("attachment://theirs.txt")},
      {"attachment://missing.txt", std::nullopt, not_downloaded("attachment://missing.txt")},
      {"attachment://%2e%2e%2fevil.txt", std::nullopt, not_attachment("attachment://%2e%2e%2fevil.txt")},
      // A stored path that would leave the attachments folder is never opened.
      {"attachment://evil.txt", std::nullopt, unknown("attachment://evil.txt")},
      {"attachment://../outside/evil.txt", std::nullopt, "Malformed attachment reference: attachment://../outside/evil.txt"},
      {"attachment:///etc/passwd", std::nullopt, "Malformed attachment reference: attachment:///etc/passwd"},
      {"attachment://a\\b", std::nullopt, "Malformed attachment reference: attachment://a\\b"},
      {"attachment://..", std::nullopt, "Malformed attachment reference: attachment://.."},
      {"attachment://   ", std::nullopt, "Malformed attachment reference: attachment://   "},
      {"tool-output://../out-1.txt", std::nullopt, "Malformed tool output reference: tool-output://../out-1.txt"},
      {"tool-output://sub", std::nullopt, output_gone("tool-output://sub")},
      {"tool-output://nothing.txt", std::nullopt, output_gone("tool-output://nothing.txt")},
      {"attachment://", std::nullopt, unknown("attachment://")},
      {"Attachment://report.pdf", std::nullopt, unknown("Attachment://report.pdf")},
      {"file:///etc/passwd", std::nullopt, unknown("file:///etc/passwd")},
      {"/etc/passwd", std::nullopt, unknown("/etc/passwd")},
      {"skill://x", std::nullopt, unknown("skill://x")},
  };
  const auto r = resolver();
  for (const auto& c : cases) {
    auto got = r.resolve_reference(c.reference);
    if (c.path) {
      ASSERT_TRUE(got) << c.reference << ": " << got.error();
      EXPECT_EQ(*got, *c.path);
    } else {
      // gtest builds the streamed message only when the assertion fails, so got->string() runs
      // only if there is a path to print.
      ASSERT_FALSE(got) << c.reference << " -> " << got->string();
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(References, WithoutAToolOutputFolderOrADatabase) {
  const auto r = resolver(false);
  // The malformed name gets the same answer as the good one, so the missing folder is noticed
  // before the name is examined.
  for (std::string ref : {"tool-output://out-1.txt", "tool-output://../x"})
    EXPECT_EQ(r.resolve_reference(ref).error(), ref + ": saved tool output is not available in this conversation.");

  // Without this table the lookup itself fails, which must be reported as such and not as an
  // unknown attachment.
  pool().execute("DROP TABLE message_attachments");
  auto failed = r.resolve_reference("attachment://report.pdf");
  ASSERT_FALSE(failed);
  // Only the start is compared, because the rest is the database's own error text.
  EXPECT_TRUE(failed.error().starts_with("Could not look up attachments: ")) << failed.error();
  // A malformed name never reaches the database.
  EXPECT_EQ(r.resolve_reference("attachment://a/b").error(), "Malformed attachment reference: attachment://a/b");
}

}  // namespace
}  // namespace qm::llm
