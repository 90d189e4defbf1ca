/*
 * Turns image bytes from a file, a URL or a PDF page into the text a read returns. The bytes first
 * become a LoadedImage with a size check and a one-line header, whose dimensions are parsed
 * straight from the leading bytes without decoding. Control then splits: SVG from a file or URL
 * goes out as markup, a question goes to the vision helper, a model with image input gets a data
 * line, and other models get the header with advice. For URLs the body is first compared with the
 * declared type, as a server may label an error page as an image.
 */
#include <fmt/core.h>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/read_log.h"
#include "agent-core/tools/read/util.h"
#include "platform/text/ascii.h"

namespace qm::agent::read {

namespace {

// Big-endian read, so the bytes 00 00 07 80 give 1920. Each byte passes through unsigned char
// first, or values from 0x80 up would be sign-extended and spoil the higher bits. There is no
// bounds check: callers test the size beforehand.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + k])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
// The low byte comes first here: 80 07 gives 0x0780, which is 1920.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         static_cast<unsigned char>(b[at]);
}
std::uint8_t byte(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// "{w}x{h}" from the leading bytes, or "unknown".
std::string header_dimensions(std::string_view b, std::string_view ext) {
  auto dims = [](std::uint64_t w, std::uint64_t h) { return fmt::format("{}x{}", w, h); };
  if (ext == "png") {
    // The 24-byte minimum covers both reads: width in bytes 16 to 19, height in bytes 20 to 23.
    // Indexing a string_view past its end is undefined, so the minimum has to grow with any later
    // offset.
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return dims(be32(b, 16), be32(b, 20));
  } else if (ext == "gif") {
    if (b.size() >= 10 && (b.substr(0, 6) == "GIF89a" || b.substr(0, 6) == "GIF87a")) return dims(le16(b, 6), le16(b, 8));
  } else if (ext == "webp") {
    if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
      std::string_view chunk = b.substr(12, 4);
      if (chunk == "VP8L") {
        // Lossless WebP packs width minus one and height minus one into 14 bits each, starting at
        // byte 21. For the bytes FF C0 3F 00 the width is 1 + 255 = 256, and the height is 1 + (3
        // | 63 << 2) = 1 + 255 = 256.
        std::uint32_t w = 1 + (byte(b, 21) | ((byte(b, 22) & 0x3Fu) << 8));
        std::uint32_t h = 1 + ((byte(b, 22) >> 6) | (byte(b, 23) << 2) | ((byte(b, 24) & 0x0Fu) << 10));
        return dims(w, h);
      }
      // In lossy WebP the low 14 bits hold the size and the top two a scaling hint, hence the
      // mask.
      if (chunk == "VP8 ") return dims(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
  } else if (ext == "bmp") {
    if (b.size() >= 26 && b.substr(0, 2) == "BM") {
      auto s32 = [&](std::size_t at) {
        std::uint32_t v = le16(b, at) | (le16(b, at + 2) << 16);
        return static_cast<std::int32_t>(v);
      };
      // Both sizes are signed in a BMP, and a negative height means that rows are stored top to
      // bottom. The absolute value is taken in a wider type, so even the smallest 32-bit number
      // has a valid result.
      return dims(static_cast<std::uint64_t>(std::llabs(s32(18))), static_cast<std::uint64_t>(std::llabs(s32(22))));
    }
  } else if (ext == "jpg" || ext == "jpeg") {
    if (b.size() >= 7 && byte(b, 0) == 0xFF && byte(b, 1) == 0xD8) {
      // Starts behind the two-byte start marker and hops from segment to segment until a frame
      // header gives the size.
      std::size_t i = 2;
      while (i + 4 <= b.size()) {  // the walk ends once the next position plus 4 leaves the data
        if (byte(b, i) != 0xFF) {
          ++i;
          continue;
        }
        std::uint8_t m = byte(b, i + 1);
        if (m == 0xD9) break;
        // Markers C0 to CF announce a frame, apart from C4 and CC, which carry coding tables. In
        // the frame header the height comes before the width, so the width is read from i + 7 and
        // the height from i + 5.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xCC) {
          if (i + 9 < b.size()) return dims(be16(b, i + 7), be16(b, i + 5));
          break;
        }
        // The stored length counts its own two bytes but not the marker's two. An FF E0 segment at
        // 2 with length 16 leads to 2 + 2 + 16 = 20. Even a length of zero moves on by 2, so the
        // walk cannot stall.
        i = i + 2 + be16(b, i + 2);
      }
    }
  }
  // Also the answer for ICO, SVG, extended WebP files (VP8X) and data too short for its format.
  return "unknown";
}

const char* mime_for_extension(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::string too_large(std::uint64_t size) {
  return fmt::format("Image too large ({:.1f} MB, max {:.1f} MB)", static_cast<double>(size) / 1048576.0,
                     static_cast<double>(kImageByteLimit) / 1048576.0);
}

// The newline at each end sets the notice on its own line between the image header and the hint
// that follows.
const char* kNoImageNotice =
    "\nThe current conversation model does not accept image input, so the image content is omitted.\n";

std::string no_input_hint(bool has_vision) {
  return has_vision ? "To ask about this image, read it again with the \"question\" argument (e.g. {\"path\": \"<this "
                      "file or URL>\", \"question\": \"what does this screenshot show?\"}) \xE2\x80\x94 a vision model "
                      "answers and the answer is returned as text."
                    : "No vision model is configured, so this image cannot be analyzed. Configure one under Settings "
                      "\xE2\x86\x92 Auxiliary Models to enable image questions.";
}

}  // namespace

// Expects lower case without the dot: "PNG" and ".png" are both refused. Keep the list in step
// with mime_for_extension, which labels anything it does not know as a plain byte stream.
bool is_image_extension(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp" || e == "bmp" || e == "ico" ||
         e == "svg";
}

std::expected<LoadedImage, std::string> prepare_image(std::string bytes, std::string_view ext) {
  if (bytes.size() > kImageByteLimit) return std::unexpected(too_large(bytes.size()));
  LoadedImage img;
  // The header is built while bytes still holds the image; the move into img.data must stay after
  // it.
  img.header = fmt::format("[Image: {}, {}, {}]", text::ascii_upper(ext), header_dimensions(bytes, ext),
                           format_size(bytes.size()));
  img.mime_type = mime_for_extension(ext);
  img.data = std::move(bytes);
  return img;
}

std::expected<LoadedImage, std::string> load_image_file(const ReadFiles& files, const std::filesystem::path& path,
                                                        std::string_view ext) {
  auto size = files.size(path);
  if (!size) return std::unexpected("Failed to read image metadata: " + size.error());
  // Checked before the read so that an oversized file is never loaded. prepare_image checks again
  // on the bytes themselves, which also covers a file that grew in between.
  if (*size > kImageByteLimit) return std::unexpected(too_large(*size));
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected("Failed to read image: " + bytes.error());
  return prepare_image(std::move(*bytes), ext);
}

std::string image_content_text(const LoadedImage& image, const std::string& display) {
  log_info("🔧 [tool-result] read: image \"{}\" ({})", display, image.header);
  // Three outcomes: a re-encoded image goes out with its new type and size named, an image that
  // already fits goes out as its own bytes, and if fitting fails the original bytes go out under
  // the type taken from the extension.
  auto fitted = documents::images::fit_image_for_model(image.data);
  if (fitted && fitted->reencoded)
    return fmt::format("{} (resized to {}x{} {} for the model)\n{}", image.header, fitted->width, fitted->height,
                       fitted->mime_type, data_line(fitted->mime_type, fitted->data));
  // Unchanged bytes go out under the type their content shows, not the one the name claims.
  if (fitted) return image.header + "\n" + data_line(fitted->mime_type, image.data);
  return image.header + "\n" + data_line(image.mime_type, image.data);
}

ReadOutcome read_image_file(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                            const std::string& display) {
  auto image = load_image_file(files, path, ext);
  if (!image) return std::unexpected(image.error());
  // SVG is text, so the model gets the markup itself; utf8_lossy lets a file with invalid bytes
  // still be answered.
  if (ext == "svg") {
    std::string size = format_size(image->data.size());
    log_info("🔧 [tool-result] read: SVG image \"{}\" ({})", display, size);
    return fmt::format("[Image: SVG, {}]\n\n{}", size, utf8_lossy(image->data));
  }
  return image_content_text(*image, display);
}

std::string no_image_input_text(const LoadedImage& image, bool has_vision) {
  return image.header + kNoImageNotice + no_input_hint(has_vision);
}

// Loads the whole file although its content is left out, because the header takes dimensions and
// size from the bytes. A missing or oversized image therefore fails here just as in
// read_image_file.
ReadOutcome read_image_metadata(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                                bool has_vision, const std::string& display) {
  auto image = load_image_file(files, path, ext);
  if (!image) return std::unexpected(image.error());
  log_info("🔧 [tool-result] read: image metadata \"{}\" (main model has no image input)", display);
  return no_image_input_text(*image, has_vision);
}

// Compares whole strings, so "image/PNG" or a type with parameters attached ends up as "bin", as
// does any image type not listed.
std::string image_extension_for_mime(std::string_view t) {
  if (t == "image/png" || t == "image/x-png") return "png";
  if (t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg") return "jpg";
  if (t == "image/gif") return "gif";
  if (t == "image/webp") return "webp";
  if (t == "image/bmp" || t == "image/x-bmp") return "bmp";
  if (t == "image/x-icon" || t == "image/vnd.microsoft.icon") return "ico";
  if (t == "image/svg+xml") return "svg";
  return "bin";
}

bool body_matches_extension(std::string_view b, std::string_view ext) {
  auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.substr(0, sig.size()) == sig; };
  if (ext == "jpg" || ext == "jpeg") return starts("\xFF\xD8\xFF");
  if (ext == "png") return starts("\x89PNG\r\n\x1a\n");
  if (ext == "gif") return starts("GIF87a") || starts("GIF89a");
  if (ext == "webp") return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
  if (ext == "bmp") return starts("BM");
  // The length is given explicitly because the signature begins with a zero byte. Built from the
  // bare literal, the view would be empty and match every body.
  if (ext == "ico") return starts(std::string_view("\0\0\1\0", 4));
  if (ext == "svg") {
    std::string_view head = b.substr(0, 4096);
    if (!text::is_valid_utf8(head)) return false;
    while (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    head = trim_unicode_start(head);
    if (head.size() < 4) return false;
    if (head.starts_with("<svg")) return true;
    if (head.size() == 4) return false;
    // An XML declaration alone could open any XML document, so an <svg tag must also appear within
    // the part examined.
    if (head.starts_with("<?xml")) return text::ascii_lower(head).find("<svg") != std::string::npos;
    return false;
  }
  // Extensions without a test pass, "bin" among them. An image type that image_extension_for_mime
  // does not know is thus still answered, with BIN and unknown dimensions in its header.
  return true;
}

// Each way out returns the image header plus text. A missing vision model or a failed call becomes
// advice the calling model can act on, which is why this returns a plain string and not a
// ReadOutcome.
std::string answer_image_question(LoadedImage image, const ReadTool& tool, const std::string& display,
                                  const std::string& question, const rt::CancellationToken& cancel) {
  const auto& vision = tool.options().vision;
  if (!vision)
    return image.header +
           "\nNo vision model is configured to answer image questions. Configure one under Settings \xE2\x86\x92 "
           "Auxiliary Models, or read this file again without \"question\".";
  log_info("🔧 [tool-call] read: image question \"{}\" ({})", display, question);
  std::string header = image.header;
  // The vision model is told the type the bytes show when they are a known image format.
  std::string mime = image.mime_type;
  // Has to run before image.data is moved into the call below. A PNG saved under a .jpg name is
  // announced as PNG this way.
  if (auto format = documents::images::sniff_format(image.data); format && *format != documents::images::Format::Other)
    mime = documents::images::mime_of(*format);
  auto answer = vision->ask_about_image(std::move(image.data), std::move(mime), question, cancel);
  if (!answer)
    return header + "\nImage question failed: " + answer.error() +
           ". The vision model may be misconfigured or unreachable; check Settings \xE2\x86\x92 Auxiliary Models. "
           "Read the file again without \"question\" for its normal content.";
  log_info("🔧 [tool-result] read: image question answered");
  return fmt::format("{} (analyzed by a vision model)\nQuestion: {}\nAnswer:\n{}", header, question, *answer);
}

ReadOutcome read_url_image(const ReadTool& tool, const FetchedUrl& fetched, const std::string& media_type,
                           const std::optional<std::string>& question, const rt::CancellationToken& cancel) {
  std::string ext = image_extension_for_mime(media_type);
  // A mismatch is answered as a normal result, not as a failure, and points to another tool for
  // looking at the response.
  if (!body_matches_extension(fetched.body, ext))
    return fmt::format(
        "The URL did not return a valid {} image: the declared content type \"{}\" does not match the body "
        "signature.\n\nThe server may have answered with an error page despite an image content type, or the bytes "
        "are corrupt. Check the URL or use the web_fetch tool to inspect what the server actually returns.",
        ext, media_type);
  auto image = prepare_image(fetched.body, ext);
  if (!image) return std::unexpected(image.error());
  // Settled before the question and the model's abilities are considered, so an SVG from a URL
  // comes back as markup in every case.
  if (ext == "svg") return fmt::format("[Image: SVG, {}]\n\n{}", format_size(image->data.size()), utf8_lossy(image->data));
  if (question) return answer_image_question(std::move(*image), tool, fetched.url, *question, cancel);
  if (tool.model_takes_images()) return image_content_text(*image, fetched.url);
  return no_image_input_text(*image, tool.options().vision != nullptr);
}

}  // namespace qm::agent::read
