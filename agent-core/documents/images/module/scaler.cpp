// Inside libquillmere-image.so only: the scaler over libvips that scale.h describes, and the
// module's entry, the one symbol it exports (everything else is hidden). JPEG and WebP are
// shrunk while they load, the rest is resampled with a three-lobed Lanczos filter on libvips's
// worker threads, and the encoders are libvips's own.
#include <vips/vips.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "agent-core/documents/images/image_module.h"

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

std::expected<VipsImage*, std::string> from_bytes(std::string_view bytes, Format format, std::uint32_t width,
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
  return settle(lazy);
}

std::expected<VipsImage*, std::string> from_image(const Image& image, std::uint32_t width, std::uint32_t height) {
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
  return settle(lazy);
}

void release(VipsImage* image) {
  if (image) g_object_unref(image);
}

// libvips's getters take a non-const image but only read it.
std::uint32_t width_of(const VipsImage* image) {
  return static_cast<std::uint32_t>(vips_image_get_width(const_cast<VipsImage*>(image)));
}
std::uint32_t height_of(const VipsImage* image) {
  return static_cast<std::uint32_t>(vips_image_get_height(const_cast<VipsImage*>(image)));
}
bool has_alpha(const VipsImage* image) { return vips_image_hasalpha(const_cast<VipsImage*>(image)) != 0; }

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

std::expected<std::optional<std::string>, std::string> png_within(const VipsImage* source, std::size_t limit) {
  VipsImage* image_ = const_cast<VipsImage*>(source);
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

std::expected<std::string, std::string> jpeg(const VipsImage* source, int quality) {
  VipsImage* image_ = const_cast<VipsImage*>(source);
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

// Nothing may unwind into the program through the table: an allocation failure becomes an
// error value here.
template <class F>
auto contained(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure in the image scaler"));
  }
}

const ImageModule kTable{
    [](std::string_view bytes, Format format, std::uint32_t width, std::uint32_t height) {
      return contained([&] { return from_bytes(bytes, format, width, height); });
    },
    [](const Image& image, std::uint32_t width, std::uint32_t height) {
      return contained([&] { return from_image(image, width, height); });
    },
    &release,
    &width_of,
    &height_of,
    &has_alpha,
    [](const VipsImage* image, std::size_t limit) { return contained([&] { return png_within(image, limit); }); },
    [](const VipsImage* image, int quality) { return contained([&] { return jpeg(image, quality); }); },
};

}  // namespace
}  // namespace qm::documents::images

extern "C" __attribute__((visibility("default"))) const qm::documents::images::ImageModule* quillmere_image_module(
    int abi, std::size_t table_size) {
  using namespace qm::documents::images;
  if (abi != kImageModuleAbi || table_size != sizeof(ImageModule)) return nullptr;
  return &kTable;
}
