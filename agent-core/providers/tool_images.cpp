/*
 * Carries images past tool results that can hold only text, in two ways. For a request, image
 * parts leave their tool results and go to the end of the same user message, behind a text naming
 * the call. For tool output, parts are flattened to lines and parsed back, with a placeholder line
 * marking where an image belongs. Placeholders and images are paired by order alone, so the order
 * of the images must be kept.
 */
#include "agent-core/providers/tool_images.h"

#include <algorithm>

#include "agent-core/providers/text_util.h"
#include "platform/text/ascii.h"

namespace qm::providers {
namespace {

// The notice quotes call_id when one is set and id otherwise, so that the images can be matched to
// their result.
std::string notice_for(const ToolResult& result) {
  const std::string& reference = result.call_id ? *result.call_id : result.id;
  std::string label = result.name.empty() ? "tool call " + reference
                                          : "`" + result.name + "` (call " + reference + ")";
  return "[Image output of " + label + ", attached here because tool results cannot carry images on this provider]";
}

// Compares exactly, so the caller lowers the case first. Heic, Heif and Svg have names in
// image_mime but are not taken from tool text.
std::optional<ImageMediaType> accepted_type(std::string_view lower_mime) {
  if (lower_mime == "image/png") return ImageMediaType::Png;
  if (lower_mime == "image/gif") return ImageMediaType::Gif;
  if (lower_mime == "image/jpeg") return ImageMediaType::Jpeg;
  if (lower_mime == "image/webp") return ImageMediaType::Webp;
  return std::nullopt;
}

// Checks the alphabet only, not the length or where padding stands. A single blank inside the
// data, or no data at all, keeps the line as ordinary text.
bool is_base64_text(std::string_view data) {
  return !data.empty() && std::all_of(data.begin(), data.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

}  // namespace

std::string_view image_mime(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::Jpeg: return "image/jpeg";
    case ImageMediaType::Png: return "image/png";
    case ImageMediaType::Gif: return "image/gif";
    case ImageMediaType::Webp: return "image/webp";
    case ImageMediaType::Heic: return "image/heic";
    case ImageMediaType::Heif: return "image/heif";
    case ImageMediaType::Svg: return "image/svg+xml";
  }
  return "image/png";
}

// A message holding [result(text, A), text] becomes [result(text), text, notice, A]. A second run
// finds no image left in a result and returns false.
bool move_tool_result_images(std::vector<Message>& history) {
  bool changed = false;
  for (Message& message : history) {
    auto* user = std::get_if<UserMessage>(&message);
    if (!user) continue;
    // Collected aside because appending to the content while the loop walks it would invalidate
    // the loop's iterators and the result pointer.
    std::vector<UserContent> moved;
    for (UserContent& part : user->content) {
      auto* result = std::get_if<ToolResult>(&part);
      if (!result) continue;
      bool has_image = std::any_of(result->content.begin(), result->content.end(),
                                   [](const ToolResultContent& c) { return std::holds_alternative<Image>(c); });
      if (!has_image) continue;
      std::vector<Image> images;
      std::vector<ToolResultContent> others;
      for (ToolResultContent& c : result->content) {
        if (auto* image = std::get_if<Image>(&c))
          images.push_back(std::move(*image));
        else
          others.push_back(std::move(c));
      }
      // A result that held nothing but images keeps one placeholder, however many there were, so
      // its content is not left empty.
      if (others.empty()) others.push_back(Text{std::string(kImagePlaceholder)});
      result->content = std::move(others);
      moved.push_back(Text{notice_for(*result)});
      for (Image& image : images) moved.push_back(std::move(image));
    }
    if (!moved.empty()) {
      for (UserContent& part : moved) user->content.push_back(std::move(part));
      changed = true;
    }
  }
  return changed;
}

// Lines "a", placeholder, "b" with two images give "a", first image, "b", second image: images
// without a placeholder go last. Images that are not base64 and uninterpreted parts are left out.
std::string flatten_tool_output(const std::vector<ToolResultContent>& parts) {
  std::vector<std::string> texts;
  std::vector<std::string> image_lines;
  for (const ToolResultContent& part : parts) {
    if (auto* text = std::get_if<Text>(&part)) {
      texts.push_back(text->text);
    } else if (auto* image = std::get_if<Image>(&part); image && image->kind == ImageSourceKind::Base64) {
      std::string_view mime = image->media_type ? image_mime(*image->media_type) : "image/png";
      image_lines.push_back("data:" + std::string(mime) + ";base64," + image->data);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += texts[i];
  }
  std::vector<std::string> lines;
  std::size_t next_image = 0;
  for (std::string_view line : split_lines(joined)) {
    if (line == kImagePlaceholder && next_image < image_lines.size())
      lines.push_back(image_lines[next_image++]);
    else
      lines.emplace_back(line);
  }
  for (; next_image < image_lines.size(); ++next_image) lines.push_back(image_lines[next_image]);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::optional<std::pair<std::string, std::vector<ExtractedImage>>> extract_data_url_images(std::string_view text) {
  // A cheap test that spares ordinary output the line scan. It is case-sensitive, while the rest
  // of the type may be in capitals.
  if (text.find("data:image/") == std::string_view::npos) return std::nullopt;
  std::vector<ExtractedImage> images;
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    std::string_view trimmed = trim_unicode(line);
    bool is_image = false;
    if (trimmed.starts_with("data:")) {
      std::string_view rest = trimmed.substr(5);
      if (auto marker = rest.find(";base64,"); marker != std::string_view::npos) {
        std::string mime = text::ascii_lower(rest.substr(0, marker));
        // Eight is the length of the marker. The type is all that stands before it, so
        // image/png;name=x is refused and the line stays text.
        std::string_view data = rest.substr(marker + 8);
        if (accepted_type(mime) && is_base64_text(data)) {
          images.push_back({std::move(mime), std::string(data)});
          is_image = true;
        }
      }
    }
    if (is_image)
      out += kImagePlaceholder;
    else
      out += line;
  }
  if (images.empty()) return std::nullopt;
  return std::make_pair(std::move(out), std::move(images));
}

std::optional<std::vector<ToolResultContent>> split_tool_output_images(std::string_view text) {
  auto extracted = extract_data_url_images(text);
  if (!extracted) return std::nullopt;
  std::vector<ToolResultContent> parts;
  parts.push_back(Text{std::move(extracted->first)});
  for (ExtractedImage& found : extracted->second) {
    Image image;
    image.kind = ImageSourceKind::Base64;
    image.data = std::move(found.data);
    // Has a value here, as the scan kept only types this function accepts.
    image.media_type = accepted_type(found.mime);
    parts.push_back(std::move(image));
  }
  return parts;
}

}  // namespace qm::providers
