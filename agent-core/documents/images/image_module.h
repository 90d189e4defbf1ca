#pragma once
// Fitting photographs runs on libvips, which lives in a module of its own, libquillmere-image.so
// beside the program, opened the first time an image is scaled. libvips brings some fifty
// libraries that nothing else needs (SVG, OpenEXR, HDF5, FFTW, pixman, OpenMP and more): a
// program that fits no image maps none of them, and a start no longer pays the dynamic loader
// and the resident memory for them. This header is the whole contract between the program and
// the module; both are built from the same tree, and the entry refuses a caller of another build.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/documents/images/codec.h"

typedef struct _VipsImage VipsImage;

namespace qm::documents::images {

inline constexpr int kImageModuleAbi = 1;
inline constexpr const char* kImageModuleFile = "libquillmere-image.so";
inline constexpr const char* kImageModuleEntry = "quillmere_image_module";

// What the module offers: the scaler behind scale.h, on images that the module owns (each
// handed back is released with `release`). None lets an exception out; failures come back as
// values.
struct ImageModule {
  std::expected<VipsImage*, std::string> (*from_bytes)(std::string_view bytes, Format format, std::uint32_t width,
                                                       std::uint32_t height);
  std::expected<VipsImage*, std::string> (*from_image)(const Image& image, std::uint32_t width, std::uint32_t height);
  void (*release)(VipsImage* image);
  std::uint32_t (*width)(const VipsImage* image);
  std::uint32_t (*height)(const VipsImage* image);
  bool (*has_alpha)(const VipsImage* image);
  std::expected<std::optional<std::string>, std::string> (*png_within)(const VipsImage* image, std::size_t limit);
  std::expected<std::string, std::string> (*jpeg)(const VipsImage* image, int quality);
};

// The module's entry: the table, or null when `abi` or the size of the table differ from the
// module's own (a module left over from another build).
using ImageModuleEntry = const ImageModule* (*)(int abi, std::size_t table_size);

// Opens the module at `file` (never closed: libvips keeps global state and worker threads). The
// error names the file and the loader's reason.
std::expected<const ImageModule*, std::string> load_image_module(const std::filesystem::path& file);

// The module beside the program, opened on first use; a failure is not remembered, so a module
// put back later is found.
std::expected<const ImageModule*, std::string> image_module();

}  // namespace qm::documents::images
