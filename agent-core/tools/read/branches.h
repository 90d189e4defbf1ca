/*
 * Declares the branches a read goes to when its target is an image, a URL, a PDF, an office
 * document or a video, with the helpers they share. The image helpers form a chain: prepare_image
 * checks the size and builds a LoadedImage from bytes in memory, load_image_file does so from
 * disk, and image_content_text, no_image_input_text or answer_image_question turns it into the
 * answer. The PDF question branch feeds a page's image into the same chain, so a change there
 * reaches files, URLs and PDFs alike.
 */
#pragma once
// The read tool's branches beyond plain text, each answering a result or a failure text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/tools/read/read_args.h"
#include "agent-core/tools/read/read_tool.h"

namespace qm::agent::read {

// ---- images ----------------------------------------------------------------------------
inline constexpr std::uint64_t kImageByteLimit = 20971520;

// Built by prepare_image, which keeps data within kImageByteLimit. Since mime_type follows the
// name and not the content, the answering functions look at the bytes again before they label
// them.
struct LoadedImage {
  std::string data;       // the bytes, unchanged
  std::string header;     // "[Image: {EXT}, {dims}, {size}]"
  std::string mime_type;  // from the extension
};

bool is_image_extension(std::string_view ext);
// Takes the bytes by value and moves them into the image, so pass an rvalue to spare a copy. Size
// is the sole reason to fail; a header that cannot be parsed just gives "unknown" dimensions.
std::expected<LoadedImage, std::string> prepare_image(std::string bytes, std::string_view ext);
std::expected<LoadedImage, std::string> load_image_file(const ReadFiles& files, const std::filesystem::path& path,
                                                        std::string_view ext);
ReadOutcome read_image_file(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                            const std::string& display);
ReadOutcome read_image_metadata(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                                bool has_vision, const std::string& display);
std::string image_content_text(const LoadedImage& image, const std::string& display);
// has_vision changes nothing but the advice in the last sentence: ask again with "question", or
// configure a vision model first.
std::string no_image_input_text(const LoadedImage& image, bool has_vision);
std::string image_extension_for_mime(std::string_view content_type);
bool body_matches_extension(std::string_view body, std::string_view ext);
// The answer of the vision helper about one image; never a failure.
std::string answer_image_question(LoadedImage image, const ReadTool& tool, const std::string& display,
                                  const std::string& question, const rt::CancellationToken& cancel);
// media_type has to be the bare lower-case type, such as "image/png", because it is compared as a
// whole string.
ReadOutcome read_url_image(const ReadTool& tool, const FetchedUrl& fetched, const std::string& media_type,
                           const std::optional<std::string>& question, const rt::CancellationToken& cancel);

// ---- URLs ------------------------------------------------------------------------------
ReadOutcome read_url(const ReadTool& tool, const ReadArgs& args, const std::optional<std::string>& question,
                     const rt::CancellationToken& cancel);
std::string read_url_text(std::string_view body, const std::string& url);
std::optional<std::string> split_reference_scheme(std::string_view text);
std::optional<std::string> reference_name(std::string_view text, std::string_view scheme);

// ---- PDF -------------------------------------------------------------------------------
ReadOutcome read_pdf(const ReadFiles& files, const std::filesystem::path& path, const ReadArgs& args,
                     bool main_model_takes_images, bool has_vision);
// Refuses before touching the file unless args.pages comes down to exactly one page. The question
// is put about the first image extracted from that page, not about its text.
ReadOutcome read_pdf_question(const ReadTool& tool, const std::filesystem::path& path, const ReadArgs& args,
                              const std::string& question, const rt::CancellationToken& cancel);

// ---- office ----------------------------------------------------------------------------
ReadOutcome read_office_document(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                                 const ReadArgs& args);
std::string page_office_text(std::string_view label, std::string_view text, const ReadArgs& args);

// ---- video -----------------------------------------------------------------------------
ReadOutcome read_video(const ReadTool& tool, const std::filesystem::path& path, const ReadArgs& args,
                       const std::optional<std::string>& question, const rt::CancellationToken& cancel);

}  // namespace qm::agent::read
