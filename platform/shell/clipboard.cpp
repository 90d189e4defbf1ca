/*
 * Feeds encoded image bytes to a gdk-pixbuf loader and copies the result into a tightly packed
 * RGBA buffer.
 */
#include "platform/shell/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace qm::shell {

std::expected<RgbaImage, std::string> decode_image_rgba(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  // The loader must be closed even after a failed write, so the call stands before "&& ok"; it
  // gets no error slot then, because err is already set.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string cause = err ? err->message : "unrecognised image format";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return std::unexpected(cause);
  }
  // The loader owns pixbuf, so this new four-channel copy is made before the loader is released.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (!rgba) return std::unexpected(std::string("cannot convert the image to RGBA"));

  RgbaImage out;
  out.width = gdk_pixbuf_get_width(rgba);
  out.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* src = gdk_pixbuf_read_pixels(rgba);
  // Source rows may carry padding up to the stride, so rows are copied one by one.
  const size_t row = static_cast<size_t>(out.width) * 4;
  out.pixels.resize(row * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + row * static_cast<size_t>(y), src + static_cast<size_t>(stride) * y, row);
  g_object_unref(rgba);
  return out;
}

}  // namespace qm::shell
