// Extracts the larger images of one PDF page as JPEG or PNG bytes, largest area first. A lone JPEG
// stream passes through as stored, while raw or deflated grey and RGB samples are inflated under a
// size cap, checked against the stated dimensions and handed to the caller's PNG encoder. Images
// of other kinds, or ones that fail on the way, leave a short reason in a list without repeats, so
// one bad image does not cost the rest. Parser exceptions end as error values.
#define POINTERHOLDER_TRANSITION 4  // qpdf: use std::shared_ptr, not its old holder
#include <fmt/core.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <algorithm>

#include "agent-core/documents/pdf/module/reader.h"

namespace qm::documents::pdf::reader {

namespace {

// Inflates a zlib stream, stopping with nothing once the output passes `cap` bytes.
std::optional<std::string> inflate_capped(std::string_view in, std::uint64_t cap) {
  // Zeroed fields select zlib's default allocators. Once inflateInit succeeds, each way out must
  // call inflateEnd to free its state.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR with no input left means the stream ended early, and what was inflated is kept;
    // other errors, such as corrupt data, discard it all.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // A stream cut short still yields the samples it holds.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
        out.append(buf, sizeof buf - zs.avail_out);
        break;
      }
      inflateEnd(&zs);
      return std::nullopt;
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each block of at most 64 KiB, so the output passes the cap by less than one
    // block before it is dropped.
    if (out.size() > cap) {
      inflateEnd(&zs);
      return std::nullopt;
    }
  }
  inflateEnd(&zs);
  return out;
}

// qpdf returns names with their slash, so "/DeviceRGB" becomes "DeviceRGB". A colour space given
// as an array yields nothing, and samples_to_png then refuses the image.
std::optional<std::string> name_of(QPDFObjectHandle h) {
  if (h.isName()) return h.getName().substr(1);
  return std::nullopt;
}

// Grey or RGB samples as a PNG, or nothing.
std::optional<std::string> samples_to_png(const std::string& s, std::int64_t w, std::int64_t h,
                                          const std::optional<std::string>& cs, std::optional<std::int64_t> bpc,
                                          PngEncoder encode_png) {
  if (w < 0 || h < 0 || w > 4294967295LL || h > 4294967295LL || !cs || !bpc) return std::nullopt;
  images::Image img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 0, {}};
  const auto uw = static_cast<std::uint64_t>(w), uh = static_cast<std::uint64_t>(h);
  // Grey images are measured as if they had three channels too.
  if (uw * uh * 3 > images::kDecodeMemoryLimit) return std::nullopt;
  if (*cs == "DeviceGray" && *bpc == 8) {
    // Too few samples refuse the image, while surplus bytes after the last row are ignored.
    if (s.size() < uw * uh) return std::nullopt;
    img.channels = 1;
    img.pixels.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(uw * uh));
  } else if (*cs == "DeviceGray" && *bpc == 1) {
    // Each row of 1-bit samples is padded to a whole byte: a width of 10 takes 2 bytes.
    const std::uint64_t row = (uw + 7) / 8;
    if (row == 0 || s.size() < uh * row) return std::nullopt;
    img.channels = 1;
    img.pixels.resize(uw * uh);
    for (std::uint64_t y = 0; y < uh; ++y)
      for (std::uint64_t x = 0; x < uw; ++x) {
        auto byte = static_cast<unsigned char>(s[y * row + x / 8]);
        // The leftmost pixel is the highest bit. Pixel 10 of a row is in byte 1 at bit 5, and a
        // set bit becomes 255, white.
        img.pixels[y * uw + x] = (byte >> (7 - x % 8)) & 1 ? 255 : 0;
      }
  } else if (*cs == "DeviceRGB" && *bpc == 8) {
    if (s.size() < uw * uh * 3) return std::nullopt;
    img.channels = 3;
    img.pixels.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(uw * uh * 3));
  } else {
    return std::nullopt;
  }
  auto png = encode_png(img);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

std::expected<PdfPageImages, std::string> extract_pdf_images(std::string_view bytes, std::uint64_t page_number,
                                                             PngEncoder encode_png) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // The empty password opens documents encrypted with an owner password only.
    try {
      q.processMemoryFile("document", bytes.data(), bytes.size(), "");
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password) return std::unexpected(std::string("encrypted PDF requires a password: ") + e.what());
      // Other qpdf errors go on to the outer handler, which turns them into an error value.
      throw;
    }
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    // Pages count from 1, so 0 has to be refused before the index below subtracts one.
    if (page_number == 0 || page_number > pages.size())
      return std::unexpected(
          fmt::format("page {} is out of range (document has {} pages)", page_number, pages.size()));
    PdfPageImages out;
    std::vector<std::pair<std::uint64_t, PdfPageImage>> found;
    auto note = [&](const std::string& reason) {
      if (std::find(out.undecodable.begin(), out.undecodable.end(), reason) == out.undecodable.end())
        out.undecodable.push_back(reason);
    };
    std::map<std::string, QPDFObjectHandle> imgs;
    try {
      imgs = pages[page_number - 1].getImages();
    } catch (const std::exception&) {
      return out;  // a page whose images cannot be listed has none
    }
    for (auto& [name, obj] : imgs) {
      QPDFObjectHandle dict = obj.getDict();
      std::int64_t w = dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
      std::int64_t h = dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
      // One side of at least 200 is enough: 200 by 10 is kept, 199 by 199 is skipped without a
      // reason. A missing or non-integer size counts as 0.
      if (!(w > 199 || h > 199)) continue;
      std::vector<std::string> filters;
      QPDFObjectHandle f = dict.getKey("/Filter");
      if (f.isName()) filters.push_back(f.getName().substr(1));
      else if (f.isArray())
        for (int i = 0; i < f.getArrayNItems(); ++i)
          if (auto n = name_of(f.getArrayItem(i))) filters.push_back(*n);
      std::optional<std::string> cs = name_of(dict.getKey("/ColorSpace"));
      std::optional<std::int64_t> bpc;
      if (dict.getKey("/BitsPerComponent").isInteger()) bpc = dict.getKey("/BitsPerComponent").getIntValue();
      // Built before decoding, so that any later failure can report it, as in "raw DeviceGray
      // 4-bit" or "ASCII85Decode+DCTDecode".
      std::string reason;
      if (filters.empty()) {
        reason = fmt::format("raw {} {}-bit", cs.value_or("unknown"), bpc.value_or(0));
      } else {
        for (std::size_t i = 0; i < filters.size(); ++i) reason += (i ? "+" : "") + filters[i];
      }
      // The raw data still has its filters applied, which is what lets a DCTDecode stream serve as
      // a JPEG file unchanged.
      auto raw = obj.getRawStreamData();
      std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      PdfPageImage image{{}, {}, static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, UINT32_MAX)),
                         static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 0, UINT32_MAX))};
      if (filters.size() == 1 && filters[0] == "DCTDecode") {
        image.data = std::move(data);
        image.mime_type = "image/jpeg";
      } else if (filters.empty() || (filters.size() == 1 && filters[0] == "FlateDecode")) {
        std::optional<std::string> samples =
            filters.empty() ? std::optional<std::string>(std::move(data)) : inflate_capped(data, kMaxImageStreamBytes);
        std::optional<std::string> png = samples ? samples_to_png(*samples, w, h, cs, bpc, encode_png) : std::nullopt;
        if (!png) {
          note(reason);
          continue;
        }
        image.data = std::move(*png);
        image.mime_type = "image/png";
      } else {
        note(reason);
        continue;
      }
      // The area is computed in 64 bits, as two 32-bit sides can exceed 32 bits when multiplied.
      found.emplace_back(static_cast<std::uint64_t>(image.width) * image.height, std::move(image));
    }
    // The map hands images over in name order, and the stable sort keeps that order among equal
    // areas.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [area, image] : found) out.images.push_back(std::move(image));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qm::documents::pdf::reader
