/*
 * Turns raw page pixels into a complete PNG file held in one string. Both public functions go
 * through the same encoder and differ only in colour type and bytes per pixel. The encoder checks
 * the size first, then runs the filtered rows through one zlib stream, and only afterwards
 * assembles the file: signature, header, palette for indexed images, compressed data and end
 * chunk. The whole compressed image goes into a single IDAT chunk.
 */
#include "agent-core/snapcompact/png.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace qm::snapcompact {

namespace {

// Big-endian, the byte order of PNG integers: 0x01020304 is appended as 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so the start is taken after the
  // length has been written.
  std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start),
              static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::string encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                   std::uint32_t height, std::uint8_t colour_type, std::uint32_t channels) {
  // PNG allows sizes from 1 to 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    throw std::logic_error("png header");
  }
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  if (pixels.size() != stride * height) throw std::logic_error("png data");

  // Rows are filtered (Sub: each byte minus the byte one pixel to its left) and deflated one at
  // a time, so no second copy of the page is ever held.
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::logic_error("png data");
  std::string compressed;
  // One byte more than the pixels, for the filter number that precedes each row.
  std::vector<std::uint8_t> row(stride + 1);
  std::uint8_t chunk[1 << 16];
  auto pump = [&](int flush) {
    int status = Z_OK;
    // A completely filled buffer may mean that more output is waiting, so deflate is called again.
    // When finishing, only Z_STREAM_END proves that the stream is complete.
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::logic_error("png data");
      }
      compressed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels.data() + y * stride;
    row[0] = 1;
    for (std::size_t i = 0; i < stride; ++i) {
      // The first pixel has no left neighbour and is stored as it is. The difference wraps modulo
      // 256, which the decoder undoes: 10 after 250 gives -240, stored as 16.
      row[1 + i] = static_cast<std::uint8_t>(src[i] - (i >= channels ? src[i - channels] : 0));
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  pump(Z_FINISH);
  deflateEnd(&z);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += static_cast<char>(8);            // bit depth
  header += static_cast<char>(colour_type);  // 2 RGB, 3 indexed
  header.append(3, '\0');                    // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", header);
  // Indexed images need their palette before the image data.
  if (colour_type == 3) {
    std::string palette;
    for (const PaletteEntry& e : kPagePalette) {
      palette += static_cast<char>(e.r);
      palette += static_cast<char>(e.g);
      palette += static_cast<char>(e.b);
    }
    put_chunk(out, "PLTE", palette);
  }
  put_chunk(out, "IDAT", compressed);
  put_chunk(out, "IEND", std::string());
  return out;
}

}  // namespace

std::string encode_indexed_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                               std::uint32_t height) {
  return encode(pixels, width, height, 3, 1);
}

std::string encode_rgb_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height) {
  return encode(pixels, width, height, 2, 3);
}

}  // namespace qm::snapcompact
