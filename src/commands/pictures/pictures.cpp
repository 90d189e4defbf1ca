#include "src/commands/pictures/pictures.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/core.h>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/images/scale.h"
#include "platform/crypto/base64.h"
#include "platform/net/address.h"
#include "platform/runtime/jobs.h"
#include "src/services/storage.h"
#include "src/web_fetch/raw_fetch.h"

namespace qm::commands::pictures {
namespace {

namespace images = qm::documents::images;

// The longest PNG answered for a fitted picture with transparency; past it, a JPEG.
constexpr std::size_t kFittedPngLimit = 8 * 1024 * 1024;
constexpr std::uint64_t kExactPixels = 512 * 512;
constexpr int kFittedJpegQuality = 85;
constexpr std::uint32_t kPictureMinSide = 16;

// A test may name a loopback origin whose server stands for a public host; nothing else of this
// machine is ever fetched.
web_fetch::RawFetchOptions remote_options() {
  web_fetch::RawFetchOptions o;
  o.byte_limit = kRemotePictureByteLimit;
  o.requested_private_host_allowed = false;
  o.headers.push_back("Accept: image/png, image/jpeg, image/gif, image/webp");
  if (auto origin = net::loopback_test_origin("QUILLMERE_TEST_PICTURE_ORIGIN")) {
    const auto colon = origin->rfind(':');
    int port = 0;
    try {
      port = std::stoi(origin->substr(colon + 1));
    } catch (...) {
      port = 0;
    }
    o.classify = [port](const sockaddr* a) {
      const bool test_port =
          (a->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == port) ||
          (a->sa_family == AF_INET6 && ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port) == port);
      return test_port && port != 0 ? net::AddressClass::Public : net::classify_address(a);
    };
  }
  return o;
}

std::string fetch_picture(const std::string& url) {
  // The program's exit ends a fetch in flight.
  auto r = web_fetch::raw_fetch(url, remote_options(), rt::app_jobs().token().child());
  if (!r) throw CommandError(r.error());
  return std::move(r->body);
}

// The size a PNG's header chunk names. The decoder refuses to read the header of one past a
// gigabyte of pixels, which is still a size to answer.
std::optional<images::FittedSize> png_header_size(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  return images::FittedSize{be32(16), be32(20)};
}

nlohmann::ordered_json too_large(std::uint32_t width, std::uint32_t height) {
  return {{"status", "too_large"}, {"width", width}, {"height", height}};
}

}  // namespace

nlohmann::ordered_json fit_picture_bytes(std::string_view bytes, std::uint32_t side) {
  const auto format = images::sniff_format(bytes);
  const bool drawn = format && (*format == images::Format::Png || *format == images::Format::Jpeg ||
                                *format == images::Format::Gif || *format == images::Format::Webp);
  if (!drawn) throw CommandError("Not a picture this program draws (PNG, JPEG, GIF or WebP)");
  auto dims = images::read_dimensions(bytes);
  if (!dims) {
    auto named = *format == images::Format::Png ? png_header_size(bytes) : std::nullopt;
    if (named && static_cast<std::uint64_t>(named->width) * named->height > kPictureMaxPixels)
      return too_large(named->width, named->height);
    throw CommandError("Unreadable picture: " + dims.error());
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(dims->width) * dims->height;
  if (pixels == 0) throw CommandError("Unreadable picture: it has no pixels");
  if (pixels > kPictureMaxPixels) return too_large(dims->width, dims->height);
  const images::FittedSize s = images::fitted_size(dims->width, dims->height, side);
  auto scaled = images::Scaled::from_bytes(bytes, *format, s.width, s.height);
  if (!scaled) throw CommandError("Could not draw the picture: " + scaled.error());
  std::string mime = "image/png";
  std::optional<std::string> encoded;
  // A small picture stays exact as a PNG (a thumbnail, a diagram); a photo's size is a JPEG's.
  const bool small = static_cast<std::uint64_t>(scaled->width()) * scaled->height() <= kExactPixels;
  if (scaled->has_alpha() || small) {
    auto png = scaled->png_within(kFittedPngLimit);
    if (!png) throw CommandError("Could not draw the picture: " + png.error());
    encoded = std::move(*png);
  }
  if (!encoded) {
    auto jpeg = scaled->jpeg(kFittedJpegQuality);
    if (!jpeg) throw CommandError("Could not draw the picture: " + jpeg.error());
    encoded = std::move(*jpeg);
    mime = "image/jpeg";
  }
  return {{"status", "shown"},
          {"picture", fmt::format("data:{};base64,{}", mime, crypto::base64_encode(*encoded))},
          {"width", scaled->width()},
          {"height", scaled->height()}};
}

nlohmann::ordered_json fit_picture(commands::Call& call) {
  const auto side = call.arg<std::uint64_t>("side");
  if (side < kPictureMinSide || side > kPictureMaxSide)
    throw CommandError(fmt::format("side must be from {} to {}", kPictureMinSide, kPictureMaxSide));
  const auto url = call.opt_arg<std::string>("url");
  const auto data = call.opt_arg<std::string>("data");
  const auto stored = call.opt_arg<std::string>("storagePath");
  if (url.has_value() + data.has_value() + stored.has_value() != 1)
    throw CommandError("Give one of a url, the data or the storage path of a picture");
  // A picture that cannot be had is an answer of its own, not a failure of the call: content
  // names such pictures all the time.
  try {
    if (url) return fit_picture_bytes(fetch_picture(*url), static_cast<std::uint32_t>(side));
    if (stored) {
      auto bytes = services::read_storage_bytes(*stored);
      if (!bytes) throw CommandError(bytes.error());
      return fit_picture_bytes(crypto::bytes_to_string(*bytes), static_cast<std::uint32_t>(side));
    }
    if (data->size() / 4 * 3 > kGivenPictureByteLimit)
      throw CommandError(fmt::format("The picture is larger than {} bytes", kGivenPictureByteLimit));
    auto bytes = crypto::base64_decode(*data);
    if (!bytes) throw CommandError("The picture's data is not base64: " + bytes.error());
    return fit_picture_bytes(crypto::bytes_to_string(*bytes), static_cast<std::uint32_t>(side));
  } catch (const CommandError& e) {
    return {{"status", "refused"}, {"reason", e.what()}};
  }
}

}  // namespace qm::commands::pictures
