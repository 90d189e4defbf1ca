// The program's side of the scaler: Scaled forwards to the image module, which is opened the
// first time an image is scaled.
#include "agent-core/documents/images/scale.h"

#include <utility>

#include "agent-core/documents/images/image_module.h"
#include "platform/process/program_module.h"

namespace qm::documents::images {

namespace {

// Shared by every Scaled. The factories reach it through image_module(), which can return an
// error; the other members go through loaded(), which has no error path.
proc::ModuleOnFirstUse<ImageModule> g_module(kImageModuleFile, &load_image_module);

// The module that made a live Scaled: loaded, since that Scaled exists.
const ImageModule& loaded() { return g_module.loaded(); }

}  // namespace

std::expected<const ImageModule*, std::string> load_image_module(const std::filesystem::path& file) {
  return proc::load_module_table<ImageModule>(file, kImageModuleEntry, kImageModuleAbi, "the image module");
}

std::expected<const ImageModule*, std::string> image_module() { return g_module.get(); }

std::expected<Scaled, std::string> Scaled::from_bytes(std::string_view bytes, Format format, std::uint32_t width,
                                                      std::uint32_t height) {
  auto m = image_module();
  if (!m) return std::unexpected(m.error());
  auto image = (*m)->from_bytes(bytes, format, width, height);
  if (!image) return std::unexpected(image.error());
  // The raw image pointer passes to the new Scaled here, and from then on its destructor or a move
  // assignment is what releases it.
  return Scaled(*image);
}

std::expected<Scaled, std::string> Scaled::from_image(const Image& image, std::uint32_t width, std::uint32_t height) {
  auto m = image_module();
  if (!m) return std::unexpected(m.error());
  auto scaled = (*m)->from_image(image, width, height);
  if (!scaled) return std::unexpected(scaled.error());
  return Scaled(*scaled);
}

// The source is left null, so its destructor releases nothing and the image is released once.
Scaled::Scaled(Scaled&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}

Scaled& Scaled::operator=(Scaled&& other) noexcept {
  // Without this test a self-move would release the image and then store the released pointer
  // back.
  if (this != &other) {
    if (image_) loaded().release(image_);
    image_ = std::exchange(other.image_, nullptr);
  }
  return *this;
}

Scaled::~Scaled() {
  // Null means the image was moved away; the module is then not touched at all.
  if (image_) loaded().release(image_);
}

// The accessors and encoders below pass image_ on unchecked, and it is null after a move, so a
// moved-from Scaled should only be assigned to or destroyed.
std::uint32_t Scaled::width() const { return loaded().width(image_); }
std::uint32_t Scaled::height() const { return loaded().height(image_); }
bool Scaled::has_alpha() const { return loaded().has_alpha(image_); }

std::expected<std::optional<std::string>, std::string> Scaled::png_within(std::size_t limit) const {
  return loaded().png_within(image_, limit);
}

std::expected<std::string, std::string> Scaled::jpeg(int quality) const { return loaded().jpeg(image_, quality); }

}  // namespace qm::documents::images
