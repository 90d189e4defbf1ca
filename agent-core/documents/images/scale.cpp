#include "agent-core/documents/images/scale.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace qm::documents::images {

namespace {

// libvips's pending error text, taken and cleared.
std::string take_error() {
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "libvips error" : out;
}

// Starts libvips once per process; empty when it is ready, its error otherwise.
const std::string& start_vips() {
  static const std::string failure = [] {
    if (VIPS_INIT("quillmere") != 0) return take_error();
    // Fitting reports through its result alone; libvips's warnings about damaged input
    // (which end as errors there) are not written to the terminal.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Every fit loads its own buffer once: a cache would only keep pixels alive, and it keys
    // buffers by address, which a later caller's bytes may reuse.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Loaders that libvips itself marks unfit for untrusted input stay off.
    vips_block_untrusted_set(TRUE);
    // One worker per core this process may run on (its affinity, not the machine), at most 8.
    vips_concurrency_set(static_cast<int>(std::clamp(g_get_num_processors(), 1u, 8u)));
    return std::string();
  }();
  return failure;
}

// The libvips loader that must read each web format; bytes it would route elsewhere are refused.
const char* loader_for(Format format) {
  switch (format) {
    case Format::Png: return "VipsForeignLoadPngBuffer";
    case Format::Jpeg: return "VipsForeignLoadJpegBuffer";
    case Format::Gif: return "VipsForeignLoadNsgifBuffer";
    case Format::Webp: return "VipsForeignLoadWebpBuffer";
    case Format::Bmp:
    case Format::Other: break;
  }
  return nullptr;
}

struct Unref {
  void operator()(VipsImage* image) const {
    if (image) g_object_unref(image);
  }
};
using Owned = std::unique_ptr<VipsImage, Unref>;

// A pipeline's result evaluated into memory, 8-bit samples in sRGB or grey.
std::expected<VipsImage*, std::string> settle(VipsImage* lazy) {
  Owned in(lazy);
  if (vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR ||
      vips_image_get_interpretation(in.get()) == VIPS_INTERPRETATION_CMYK) {
    const int bands = vips_image_get_bands(in.get());
    const bool grey = bands <= 2;
    VipsImage* out = nullptr;
    if (vips_colourspace(in.get(), &out, grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr))
      return std::unexpected(take_error());
    in.reset(out);
  }
  VipsImage* memory = vips_image_copy_memory(in.get());
  if (!memory) return std::unexpected(take_error());
  return memory;
}

std::expected<std::string, std::string> saved(int failed, void* buffer, std::size_t length, const char* what) {
  if (failed) return std::unexpected(std::string(what) + " encode failed: " + take_error());
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

}  // namespace

std::expected<Scaled, std::string> Scaled::from_bytes(std::string_view bytes, Format format, std::uint32_t width,
                                                      std::uint32_t height) {
  if (const auto& failure = start_vips(); !failure.empty()) return std::unexpected(failure);
  const char* expected = loader_for(format);
  if (!expected) return std::unexpected("not a web image format");
  const char* found = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!found) return std::unexpected(take_error());
  if (std::string_view(found) != expected) return std::unexpected("the image data does not match its format");
  VipsImage* lazy = nullptr;
  // The thumbnailer reads the buffer sequentially, lets JPEG and WebP shrink while decoding,
  // and finishes with a Lanczos resize; a truncated image fails instead of coming out grey.
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &lazy, static_cast<int>(width), "height",
                            static_cast<int>(height), "size", VIPS_SIZE_FORCE, "no_rotate", TRUE, "option_string",
                            "fail_on=truncated", nullptr))
    return std::unexpected(take_error());
  auto memory = settle(lazy);
  if (!memory) return std::unexpected(memory.error());
  return Scaled(*memory);
}

std::expected<Scaled, std::string> Scaled::from_image(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (const auto& failure = start_vips(); !failure.empty()) return std::unexpected(failure);
  // A view of the caller's pixels; settle() copies what the pipeline makes of them.
  Owned view(vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                        static_cast<int>(image.height), image.channels, VIPS_FORMAT_UCHAR));
  if (!view) return std::unexpected(take_error());
  VipsImage* tagged = nullptr;
  if (vips_copy(view.get(), &tagged, "interpretation",
                image.channels <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr))
    return std::unexpected(take_error());
  Owned source(tagged);
  VipsImage* lazy = nullptr;
  if (width == image.width && height == image.height) {
    lazy = source.release();
  } else if (vips_thumbnail_image(source.get(), &lazy, static_cast<int>(width), "height", static_cast<int>(height),
                                  "size", VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr)) {
    return std::unexpected(take_error());
  }
  auto memory = settle(lazy);
  if (!memory) return std::unexpected(memory.error());
  return Scaled(*memory);
}

Scaled::Scaled(Scaled&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}

Scaled& Scaled::operator=(Scaled&& other) noexcept {
  if (this != &other) {
    if (image_) g_object_unref(image_);
    image_ = std::exchange(other.image_, nullptr);
  }
  return *this;
}

Scaled::~Scaled() {
  if (image_) g_object_unref(image_);
}

std::uint32_t Scaled::width() const { return static_cast<std::uint32_t>(vips_image_get_width(image_)); }
std::uint32_t Scaled::height() const { return static_cast<std::uint32_t>(vips_image_get_height(image_)); }
bool Scaled::has_alpha() const { return vips_image_hasalpha(image_) != 0; }

namespace {

// Collects an encoder's output up to a byte limit; a write beyond it is refused, which makes
// libvips abandon the encode there instead of compressing rows that can no longer be sent.
struct BoundedSink {
  std::string bytes;
  std::size_t limit = 0;
  bool over = false;

  static gint64 write(VipsTargetCustom*, const void* data, gint64 length, BoundedSink* sink) {
    const auto n = static_cast<std::size_t>(length);
    if (sink->bytes.size() + n > sink->limit) {
      sink->over = true;
      return -1;
    }
    sink->bytes.append(static_cast<const char*>(data), n);
    return length;
  }
};

}  // namespace

std::expected<std::optional<std::string>, std::string> Scaled::png_within(std::size_t limit) const {
  BoundedSink sink;
  sink.limit = limit;
  VipsTargetCustom* custom = vips_target_custom_new();
  if (!custom) return std::unexpected("PNG encode failed: " + take_error());
  g_signal_connect(custom, "write", G_CALLBACK(&BoundedSink::write), &sink);
  // zlib's fastest level and no per-row filter search: a third of the default's time, and
  // still smaller than the stb writer this replaced, so an image sent as PNG before is not
  // pushed over the limit into JPEG.
  const int failed = vips_pngsave_target(image_, VIPS_TARGET(custom), "compression", 1, "filter",
                                         VIPS_FOREIGN_PNG_FILTER_NONE, "strip", TRUE, nullptr);
  g_object_unref(custom);
  if (sink.over) {
    vips_error_clear();
    return std::optional<std::string>();
  }
  if (failed) return std::unexpected("PNG encode failed: " + take_error());
  return std::optional<std::string>(std::move(sink.bytes));
}

std::expected<std::string, std::string> Scaled::jpeg(int quality) const {
  Owned rgb(image_);
  g_object_ref(image_);
  const int bands = vips_image_get_bands(rgb.get());
  if (bands == 2 || bands == 4) {
    VipsImage* colour = nullptr;
    if (vips_extract_band(rgb.get(), &colour, 0, "n", bands - 1, nullptr))
      return std::unexpected("JPEG encode failed: " + take_error());
    rgb.reset(colour);
  }
  if (vips_image_get_bands(rgb.get()) == 1) {
    VipsImage* colour = nullptr;
    if (vips_colourspace(rgb.get(), &colour, VIPS_INTERPRETATION_sRGB, nullptr))
      return std::unexpected("JPEG encode failed: " + take_error());
    rgb.reset(colour);
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  const int failed = vips_jpegsave_buffer(rgb.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr);
  return saved(failed, buffer, length, "JPEG");
}

}  // namespace qm::documents::images
