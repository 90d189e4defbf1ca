/*
 * Carries out a read call: it parses the arguments, settles which file or URL is meant, and hands
 * the work to the branch for that kind of content. ReadTool::call turns failures into ToolError,
 * while ReadTool::run decides in a fixed order: URL, reference or path, policy, file checks,
 * extension. A local file is checked and opened before its extension is looked at, so those
 * refusals come first whatever its type.
 */
#include "agent-core/tools/read/read_tool.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unicode/unistr.h>

#include "agent-core/documents/office/office.h"
#include "agent-core/documents/video/video.h"
#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/read_log.h"
#include "agent-core/tools/read/text_read.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

namespace {

// The part of the file name after its last dot, lower-cased; empty when there is none (or only
// a leading dot) or when the name is not valid UTF-8.
std::string lower_extension(const std::filesystem::path& path) {
  // `Report.PDF` gives `pdf`, `a.tar.gz` gives `gz`, and `.bashrc` or `notes.` gives an empty
  // string.
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return "";
  std::string lowered;
  icu::UnicodeString::fromUTF8(ext).toLower().toUTF8String(lowered);
  return lowered;
}

// Owns the descriptor so that each early return of run closes it. Copying is deleted because two
// owners would close the same number twice, and the second close could hit an unrelated file.
struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

std::string debug_offset(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}
std::string debug_limit(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

}  // namespace

// The OS hint is added to run's failures but not to argument errors. A std::exception thrown after
// parsing becomes a `read failed: ` error instead of leaving the tool.
ToolResult ReadTool::call(const Json& args, const ToolContext& ctx) const {
  auto parsed = parse_read_args(args);
  if (!parsed) return std::unexpected(ToolError{parsed.error()});
  try {
    ReadOutcome outcome = run(*parsed, ctx.cancel);
    if (!outcome) return std::unexpected(file_tools::read_error_with_os_hint(outcome.error()));
    return text_output(std::move(*outcome));
  } catch (const std::exception& e) {
    return std::unexpected(ToolError{std::string("read failed: ") + e.what()});
  }
}

ReadOutcome ReadTool::run(const ReadArgs& args, const rt::CancellationToken& cancel) const {
  log_info("🔧 [tool-call] read: path={} offset={} limit={} pages={} question={}", debug_str(args.path),
           debug_offset(args.offset), debug_limit(args.limit), debug_opt(args.pages), debug_opt(args.question));

  std::optional<std::string> question;
  if (args.question) {
    // A question of nothing but white space counts as none, so the file gets its normal read.
    std::string_view q = trim_unicode(*args.question);
    if (!q.empty()) question = std::string(q);
  }

  // URLs branch off before any path handling. The pages notice is a bare string, which fills the
  // value side of ReadOutcome, so it reaches the model as a result and not as an error.
  if (args.path.starts_with("http://") || args.path.starts_with("https://")) {
    if (args.pages)
      return "The \"pages\" argument only applies to local PDF files. Read the URL without \"pages\" instead; remote "
             "PDFs are not supported by the read tool.";
    return read_url(*this, args, question, cancel);
  }

  std::filesystem::path path = args.path;
  bool reference = false;
  // `reference` is remembered because both block checks apply to plain paths only.
  if (auto scheme = split_reference_scheme(args.path)) {
    reference = true;
    if (!o_.references)
      return std::unexpected(
          fmt::format("\"{}://\" references are not available in this conversation: {}", *scheme, args.path));
    auto resolved = o_.references->resolve(args.path);
    if (!resolved) return std::unexpected(resolved.error());
    path = *resolved;
  } else {
    // A relative path names a file of the conversation's working folder; the file is then
    // judged, opened and recorded under that full path, so the policy looks at the very
    // place that is read.
    auto full = file_tools::resolve_tool_path(args.path, o_.workspace);
    if (!full) return std::unexpected(full.error());
    path = std::move(*full);
    if (o_.block_reason) {
      if (auto reason = o_.block_reason(file_tools::path_text(path), o_.workspace)) return std::unexpected(*reason);
    }
  }

  // This stat gives directories and special files their own messages before anything is opened;
  // its device and inode are compared again after the open.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("File not found: " + args.path);
  if (S_ISDIR(st.st_mode))
    return std::unexpected("Path is a directory, not a file: " + args.path +
                           ". Use the glob tool to list files or the bash tool with ls to explore directory contents.");
  if (!S_ISREG(st.st_mode)) return std::unexpected("Not a regular file: " + args.path);

  // The file is opened once and judged by what was opened: a FIFO or device swapped in after
  // the check above is refused without waiting on it, and a second name of a read-blocked
  // file is refused by its identity. The text branch reads from this descriptor.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) return std::unexpected(std::string("Failed to read file: ") + std::strerror(errno));
  struct stat opened{};
  // A regular file renamed over the path between stat and open passes S_ISREG but has another
  // inode, so it is refused here.
  if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino)
    return std::unexpected("Not a regular file: " + args.path);
  if (!reference && o_.linked_block) {
    if (auto reason = o_.linked_block(opened, path, o_.workspace)) return std::unexpected(*reason);
  }

  const std::string ext = lower_extension(path);
  if (args.pages && ext != "pdf")
    return std::unexpected(fmt::format(
        "The \"pages\" argument only supports PDF files, not \"{}\" files. Use \"offset\"/\"limit\" for text files.",
        ext));

  // Video comes before the split on `question` because read_video takes the optional question
  // itself.
  if (documents::video::is_video_extension(ext)) return read_video(*this, path, args, question, cancel);

  if (!question) {
    if (is_image_extension(ext)) {
      // An svg goes to read_image_file even when the model takes no images; other image types then
      // yield metadata only.
      if (ext == "svg" || model_takes_images()) return read_image_file(o_.files, path, ext, args.path);
      return read_image_metadata(o_.files, path, ext, o_.vision != nullptr, args.path);
    }
    if (ext == "pdf") return read_pdf(o_.files, path, args, model_takes_images(), o_.vision != nullptr);
    if (documents::office::is_legacy_office_extension(ext))
      return std::unexpected(documents::office::legacy_office_message(ext));
    if (documents::office::is_office_extension(ext)) return read_office_document(o_.files, path, ext, args);
    // Extensions not matched above, including none, are read as text, continuing on the open
    // descriptor.
    return read_text_file(o_.files, file.fd, opened, path, args);
  }

  // With a question, only PDFs and images are left to answer; office and text files reach the
  // refusal at the end.
  if (ext == "pdf") return read_pdf_question(*this, path, args, *question, cancel);
  if (is_image_extension(ext)) {
    auto image = load_image_file(o_.files, path, ext);
    if (!image) return std::unexpected(image.error());
    return answer_image_question(std::move(*image), *this, path.string(), *question, cancel);
  }
  return std::unexpected(fmt::format(
      "The \"question\" argument only supports image files, not \"{}\" files. Read the file without \"question\" for "
      "its normal content.",
      ext));
}

}  // namespace qm::agent::read
