#pragma once
// Images on the system clipboard. Decoding needs only the image loaders; putting an image on
// the clipboard needs the GTK main loop of the window (the window module), and without a
// window it fails with a plain cause.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

inline constexpr const char* kNoClipboardDisplay =
    "no display: the clipboard is not available in headless mode";

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, 8-bit RGBA
};

// Decodes PNG, JPEG, GIF (first frame) and the other formats the image loaders know, recognised
// from the leading bytes. The error is the decoder's message.
std::expected<RgbaImage, std::string> decode_image_rgba(std::string_view bytes);

// Puts the image on the clipboard; must run on the GTK main thread. The error is the cause.
std::expected<void, std::string> set_clipboard_image(const RgbaImage& image);

}  // namespace qm::shell
