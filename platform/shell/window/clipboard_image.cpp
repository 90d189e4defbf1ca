// Putting an image on the clipboard needs GTK, so it lives in the window module.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "platform/shell/clipboard.h"

namespace qm::shell {

std::expected<void, std::string> set_clipboard_image(const RgbaImage& image) {
  if (gdk_display_get_default() == nullptr) {
    return std::unexpected(std::string(kNoClipboardDisplay));
  }
  // Copies the pixels, so the image need not outlive this call.
  GBytes* data = g_bytes_new(image.pixels.data(), image.pixels.size());
  // Rows are packed without padding: 32 pixels across make a stride of 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(data);
  if (!pixbuf) return std::unexpected(std::string("cannot create the clipboard image"));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_image(clipboard, pixbuf);
  // Asks the clipboard manager to keep the image after the program exits.
  gtk_clipboard_store(clipboard);
  g_object_unref(pixbuf);
  return {};
}

}  // namespace qm::shell
