/*
 * Encrypts snapshots and content-addressed blobs, and compresses or decompresses data with zstd in
 * memory or between files. Long data becomes a chunk stream: each chunk is a little-endian length,
 * ciphertext and tag, with its position and final flag bound in as associated data but not stored.
 * Snapshots are bare chunk streams, while a blob file has a header and then either one sealed
 * message or a chunk stream, depending on its size. The zstd functions are independent of the
 * encryption here, so callers combine the two themselves. Errors are returned as results, and
 * decryption hands out plaintext only after everything has verified.
 */
#include "agent-core/sync_crypto/stream.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "agent-core/sync_crypto/gcm.h"
#include "agent-core/sync_crypto/labels.h"
#include "agent-core/sync_crypto/le.h"

namespace qm::sync_crypto {

namespace stream_detail {

using le::get_u32;
using le::put_u16;
using le::put_u32;

// The counter sits big-endian in the last four bytes and the rest stays zero, so counter 258 gives
// 1 and 2 in the last two. Nonces are unique only within one key, hence the separate key for each
// stream.
Nonce12 chunk_nonce(std::uint32_t counter) {
  Nonce12 n{};
  n[8] = static_cast<std::uint8_t>(counter >> 24);
  n[9] = static_cast<std::uint8_t>(counter >> 16);
  n[10] = static_cast<std::uint8_t>(counter >> 8);
  n[11] = static_cast<std::uint8_t>(counter);
  return n;
}

// The associated data of chunk `counter`, written into a buffer made once per stream: only the
// counter and the final flag change between chunks.
struct AadBuffer {
  Bytes bytes;
  // The tail is four counter bytes and one flag byte, so the counter starts five bytes before the
  // end. With the 11-byte snapshot context the buffer has 45 bytes and the counter starts at
  // offset 40.
  std::size_t counter_at;
  AadBuffer(ByteView context, std::uint32_t key_version)
      : bytes(chunk_associated_data(context, key_version, 0, false)), counter_at(bytes.size() - 5) {}
  // The returned view points into this buffer and the next call overwrites it, so use it before
  // asking for another chunk's data. The byte order must match put_u32 in chunk_associated_data.
  ByteView at(std::uint32_t counter, bool final_chunk) {
    for (int i = 0; i < 4; ++i) bytes[counter_at + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    bytes.back() = final_chunk ? 1 : 0;
    return bytes;
  }
};

// The result of fclose is dropped here, so functions that write files flush explicitly before they
// report success.
struct FileCloser {
  void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so call it directly after the failing call, before another library call can change
// it.
std::string errno_text(const std::filesystem::path& p) {
  return fmt::format("{}: {}", p.string(), std::strerror(errno));
}

}  // namespace stream_detail

using namespace stream_detail;

// The layout is label, context length, context, key version, counter and final flag. The fixed
// parts take 23 + 2 + 4 + 4 + 1 = 34 bytes. AadBuffer patches the last five bytes in place, so a
// change to the tail must be made there too.
Bytes chunk_associated_data(ByteView context, std::uint32_t key_version, std::uint32_t counter,
                            bool final_chunk) {
  Bytes ad(labels::kChunk.begin(), labels::kChunk.end());
  ad.reserve(34 + context.size());
  // The length in front keeps context bytes from being read as the fields after them. It has 16
  // bits, so a context must be shorter than 65536 bytes; the callers here pass a short label or a
  // content hash.
  put_u16(ad, static_cast<std::uint16_t>(context.size()));
  ad.insert(ad.end(), context.begin(), context.end());
  put_u32(ad, key_version);
  put_u32(ad, counter);
  ad.push_back(final_chunk ? 1 : 0);
  return ad;
}

// The key depends only on parent and stream id, and counters start at zero, so a stream id must
// not be used again for different plaintext under the same parent.
Result<Bytes> encrypt_chunk_stream(const Key32& parent, ByteView stream_id, ByteView context,
                                   std::uint32_t key_version, ByteView plaintext) {
  Key32 key = derive_stream_key(parent, stream_id);
  Gcm gcm(key);
  Bytes out;
  // Each chunk adds 20 bytes, 4 of length and 16 of tag; reserving 24 leaves some room so the
  // output need not grow.
  out.reserve(plaintext.size() + (plaintext.size() / kChunkSize + 1) * 24 + 32);
  AadBuffer aad(context, key_version);
  const std::size_t total = plaintext.size();
  // The end test sits at the bottom so that empty plaintext still yields one chunk: the length 16
  // followed by a bare tag. The decoder refuses a stream with no chunk at all.
  for (std::uint64_t i = 0;; ++i) {
    // The counter must fit the nonce's four bytes; wrapping round would repeat a nonce under the
    // same key.
    if (i > 0xffffffffull) return std::unexpected(SyncCryptoError::corrupt("chunk counter overflow"));
    const std::size_t start = static_cast<std::size_t>(i * kChunkSize);
    const std::size_t end = std::min(start + kChunkSize, total);
    // Plaintext of exactly two chunk sizes gives two chunks with the second one final, not an
    // empty third.
    const bool last = start + kChunkSize >= total;
    const auto counter = static_cast<std::uint32_t>(i);
    // The stored length covers ciphertext and tag but not its own four bytes.
    put_u32(out, static_cast<std::uint32_t>(end - start + 16));
    gcm.seal(chunk_nonce(counter), plaintext.subspan(start, end - start), aad.at(counter, last), out);
    if (last) break;
  }
  return out;
}

// Returns the whole plaintext or an error, never the chunks that verified before a failure.
// Parent, stream id, context and key version must equal those used for sealing, since none of them
// is stored in the stream.
Result<Bytes> decrypt_chunk_stream(const Key32& parent, ByteView stream_id, ByteView context,
                                   std::uint32_t key_version, ByteView stream) {
  Key32 key = derive_stream_key(parent, stream_id);
  Gcm gcm(key);
  Bytes out;
  out.reserve(stream.size());
  AadBuffer aad(context, key_version);
  std::size_t off = 0;
  std::uint64_t counter = 0;
  bool seen = false;
  auto wipe = [&] { std::fill(out.begin(), out.end(), 0); };
  while (true) {
    // Reaching the end exactly on a chunk boundary is the normal finish; the chunk before it has
    // already verified as the final one.
    if (off == stream.size()) {
      if (!seen) return std::unexpected(SyncCryptoError::corrupt("empty chunk stream"));
      return out;
    }
    if (stream.size() - off < 4) { wipe(); return std::unexpected(SyncCryptoError::truncated()); }
    const std::uint32_t len = get_u32(stream.data() + off);
    // Less than 16 bytes cannot hold a tag. The length is not yet authenticated at this point, so
    // it is bounded before it is used.
    if (len < 16 || len > kMaxSealedChunk) {
      wipe();
      return std::unexpected(SyncCryptoError::corrupt("chunk length out of bounds"));
    }
    off += 4;
    if (stream.size() - off < len) { wipe(); return std::unexpected(SyncCryptoError::truncated()); }
    if (counter > 0xffffffffull) { wipe(); return std::unexpected(SyncCryptoError::auth()); }
    // The final flag is inferred from the position. If chunk 2 of a three-chunk stream is cut off,
    // chunk 1 ends the data and is checked with flag 1, but it was sealed with 0, so its tag
    // fails. Data appended after the final chunk fails in the same way.
    const bool last = off + len == stream.size();
    const auto c = static_cast<std::uint32_t>(counter);
    if (!gcm.open(chunk_nonce(c), stream.subspan(off, len), aad.at(c, last), out)) {
      wipe();
      return std::unexpected(SyncCryptoError::auth());
    }
    off += len;
    ++counter;
    seen = true;
  }
}

// Each snapshot needs a new stream id. The id is not part of the returned payload, so the caller
// has to keep it for decryption.
Result<Bytes> encrypt_snapshot_payload(const Key32& ck, const Salt16& stream_id, ByteView plaintext) {
  return encrypt_chunk_stream(derive_snapshot_key(ck), stream_id, qm::crypto::as_bytes(labels::kSnapshotContext),
                              kKeyVersion, plaintext);
}

Result<Bytes> decrypt_snapshot_payload(const Key32& ck, const Salt16& stream_id, ByteView payload) {
  return decrypt_chunk_stream(derive_snapshot_key(ck), stream_id, qm::crypto::as_bytes(labels::kSnapshotContext),
                              kKeyVersion, payload);
}

// Makes a short hex list for error messages, such as "[50, 4b, 03, 04]"; shorter data gives fewer
// entries and empty data gives "[]".
std::string first_bytes_list(ByteView data) {
  std::string out = "[";
  for (std::size_t i = 0; i < std::min<std::size_t>(4, data.size()); ++i) {
    if (i) out += ", ";
    out += fmt::format("{:02x}", data[i]);
  }
  return out + "]";
}

Result<Bytes> encrypt_blob_file(const Key32& ck, std::string_view hash, ByteView plaintext) {
  std::string actual = content_hash(plaintext);
  // The hash serves below as nonce input, associated data and stream id, so it must belong to this
  // plaintext before anything is sealed.
  if (actual != hash) return std::unexpected(SyncCryptoError::hash_mismatch(std::string(hash), actual));
  Bytes out(kBlobMagic.begin(), kBlobMagic.end());
  put_u16(out, 1);
  const ByteView hv = qm::crypto::as_bytes(hash);
  // The limit itself still counts as single-shot. These files store kind 1 and the nonce after the
  // common header, so their ciphertext starts at offset 27.
  if (plaintext.size() <= kSingleShotBlobMax) {
    Key32 key = derive_blob_single_key(ck);
    Nonce12 nonce = derive_blob_nonce(key, hash);
    out.push_back(1);
    put_u32(out, kKeyVersion);
    out.insert(out.end(), nonce.begin(), nonce.end());
    Gcm gcm(key);
    out.reserve(out.size() + plaintext.size() + 16);
    // With the hash as associated data, a blob stored under another blob's name does not open.
    gcm.seal(nonce, plaintext, hv, out);
    return out;
  }
  // Kind 2 stores no nonce, because the chunk nonces follow from their counters; the stream starts
  // directly at offset 15.
  out.push_back(2);
  put_u32(out, kKeyVersion);
  // The hash is both stream id and context, which gives each blob content its own chunk key.
  auto stream = encrypt_chunk_stream(derive_blob_stream_key(ck), hv, hv, kKeyVersion, plaintext);
  if (!stream) return std::unexpected(stream.error());
  out.insert(out.end(), stream->begin(), stream->end());
  return out;
}

Result<Bytes> decrypt_blob_file(const Key32& ck, std::string_view expected, ByteView blob) {
  // The length is checked in steps, each just before the bytes it covers are read, so a short file
  // of another type is reported by its magic and not as truncated.
  if (blob.size() < 8) return std::unexpected(SyncCryptoError::truncated());
  if (std::memcmp(blob.data(), kBlobMagic.data(), 8) != 0)
    return std::unexpected(SyncCryptoError::corrupt("unexpected magic " + first_bytes_list(blob) +
                                                    " \u2014 not an encrypted blob"));
  if (blob.size() < 10) return std::unexpected(SyncCryptoError::truncated());
  const std::uint16_t format = static_cast<std::uint16_t>(blob[8] | blob[9] << 8);
  if (format != 1) return std::unexpected(SyncCryptoError::unsupported_format(format));
  if (blob.size() < 15) return std::unexpected(SyncCryptoError::truncated());
  // The header is magic at 0, format at 8, kind at 10 and key version at 11, all little-endian,
  // ending at offset 15.
  const std::uint32_t key_version = get_u32(blob.data() + 11);
  if (key_version != kKeyVersion)
    return std::unexpected(SyncCryptoError::corrupt(
        fmt::format("legacy rotation-era blob (key version {}) is no longer supported", key_version)));
  const ByteView hv = qm::crypto::as_bytes(expected);
  Bytes plain;
  switch (blob[10]) {
    case 1: {
      if (blob.size() < 27) return std::unexpected(SyncCryptoError::truncated());
      Key32 key = derive_blob_single_key(ck);
      Gcm gcm(key);
      plain.reserve(blob.size() - 27);
      // The nonce is taken from the file and not derived again; a changed nonce makes the tag
      // fail.
      if (!gcm.open(blob.subspan(15, 12), blob.subspan(27), hv, plain))
        return std::unexpected(SyncCryptoError::auth());
      break;
    }
    case 2: {
      auto r = decrypt_chunk_stream(derive_blob_stream_key(ck), hv, hv, kKeyVersion, blob.subspan(15));
      if (!r) return std::unexpected(r.error());
      plain = std::move(*r);
      break;
    }
    default:
      return std::unexpected(SyncCryptoError::corrupt(fmt::format("unknown blob kind {}", blob[10])));
  }
  // The tags show that the data was sealed with this content key; the hash then confirms that the
  // plaintext is the content asked for.
  std::string actual = content_hash(plain);
  if (actual != expected) {
    std::fill(plain.begin(), plain.end(), 0);
    return std::unexpected(SyncCryptoError::hash_mismatch(std::string(expected), actual));
  }
  return plain;
}

std::expected<Bytes, std::string> zstd_compress(ByteView plain, int level) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return std::unexpected("zstd: out of memory");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  // Adds a checksum of the content to the frame, which zstd verifies when decompressing.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  // Output goes through a small buffer into a vector that only reserves: nothing of the
  // (possibly large) output is zero-filled or touched before zstd writes it.
  Bytes out;
  out.reserve(plain.size() / 2 + 64);
  Bytes buf(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  while (true) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    // All input is present from the start, so each call asks to end the frame. The result is the
    // amount still to be flushed, and the loop repeats with an emptied buffer until it is 0.
    std::size_t rem = ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_end);
    if (ZSTD_isError(rem)) return std::unexpected(std::string(ZSTD_getErrorName(rem)));
    out.insert(out.end(), buf.data(), buf.data() + ob.pos);
    if (rem == 0) break;
  }
  return out;
}

std::expected<Bytes, std::string> zstd_compress_file_to_memory(const std::filesystem::path& in_path, int level) {
  File in(std::fopen(in_path.c_str(), "rb"));
  if (!in) return std::unexpected(errno_text(in_path));
  std::error_code ec;
  // The error code form does not throw. An unknown size only costs the reservation and the size
  // pledge below.
  const auto size = std::filesystem::file_size(in_path, ec);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return std::unexpected("zstd: out of memory");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  // zstd records the pledged size in the frame and fails if the input turns out different, so a
  // file that changes length while being read gives an error.
  if (!ec) ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size);
  Bytes out;
  out.reserve(ec ? 0 : size / 2 + 64);
  Bytes ibuf(ZSTD_CStreamInSize()), obuf(ZSTD_CStreamOutSize());
  while (true) {
    const std::size_t n = std::fread(ibuf.data(), 1, ibuf.size(), in.get());
    if (std::ferror(in.get())) return std::unexpected(errno_text(in_path));
    // A short read marks the end, once ferror has ruled out a read error. A file that fills the
    // buffer exactly needs one more read of 0 bytes, and that empty piece closes the frame.
    const bool end = n < ibuf.size();
    ZSTD_inBuffer ib{ibuf.data(), n, 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
      std::size_t rem = ZSTD_compressStream2(cctx.get(), &ob, &ib, end ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(rem)) return std::unexpected(std::string(ZSTD_getErrorName(rem)));
      out.insert(out.end(), obuf.data(), obuf.data() + ob.pos);
      // Before the end, a piece is done when its input is consumed, even if zstd still holds
      // output back. On the last piece the whole frame must be flushed.
      done = end ? rem == 0 : ib.pos == ib.size;
    }
    if (end) break;
  }
  return out;
}

namespace stream_detail {

// Feeds `frame` pieces to the decoder and hands each output piece to `sink`.
template <class Sink>
std::expected<void, std::string> decompress_stream(ByteView frame, Sink&& sink) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return std::unexpected("zstd: out of memory");
  Bytes buf(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t last = 1;
  bool any = false;
  // When a frame ends and input remains, the decoder starts on the next one, so frames placed one
  // after another decode into a single output.
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(dctx.get(), &ob, &in);
    if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
    any = true;
    // A sink returns false to stop and should leave errno set, since the message is built from it.
    // It receives pieces before the end of the frame has been checked, so its output counts only
    // if the whole call succeeds.
    if (ob.pos && !sink(ByteView(buf.data(), ob.pos))) return std::unexpected("write failed: " + std::string(std::strerror(errno)));
  }
  // Flush what the decoder still holds for a frame whose input is all consumed.
  while (any && last != 0) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(dctx.get(), &ob, &in);
    if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
    // No output without further input means that the frame was cut short; leaving with last not
    // zero leads to the error below.
    if (ob.pos == 0) break;
    if (!sink(ByteView(buf.data(), ob.pos))) return std::unexpected("write failed: " + std::string(std::strerror(errno)));
  }
  if (!any || last != 0) return std::unexpected("incomplete frame");
  return {};
}

}  // namespace stream_detail

std::expected<Bytes, std::string> zstd_decompress(ByteView frame) {
  Bytes out;
  auto r = decompress_stream(frame, [&](ByteView piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// An existing file is emptied before decoding starts, and an error can leave it partly written.
std::expected<void, std::string> zstd_decompress_to_file(ByteView frame, const std::filesystem::path& out) {
  File f(std::fopen(out.c_str(), "wb"));
  if (!f) return std::unexpected(errno_text(out));
  auto r = decompress_stream(frame, [&](ByteView piece) {
    return std::fwrite(piece.data(), 1, piece.size(), f.get()) == piece.size();
  });
  if (!r) return r;
  // fwrite may only have filled the stdio buffer, so a full disk can first show up here.
  if (std::fflush(f.get()) != 0) return std::unexpected(errno_text(out));
  return {};
}

// Holds only one input and one output buffer, so memory for the data does not grow with the file.
// No size is pledged, unlike in zstd_compress_file_to_memory.
std::expected<void, std::string> zstd_compress_file(const std::filesystem::path& in_path,
                                                    const std::filesystem::path& out_path, int level) {
  File in(std::fopen(in_path.c_str(), "rb"));
  if (!in) return std::unexpected(errno_text(in_path));
  // Opened after the input, so a missing input leaves an existing output file untouched. The two
  // paths must differ, because opening for writing empties the file.
  File out(std::fopen(out_path.c_str(), "wb"));
  if (!out) return std::unexpected(errno_text(out_path));
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return std::unexpected("zstd: out of memory");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  Bytes ibuf(ZSTD_CStreamInSize()), obuf(ZSTD_CStreamOutSize());
  while (true) {
    std::size_t n = std::fread(ibuf.data(), 1, ibuf.size(), in.get());
    if (std::ferror(in.get())) return std::unexpected(errno_text(in_path));
    const bool end = n < ibuf.size();
    ZSTD_inBuffer ib{ibuf.data(), n, 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
      std::size_t rem = ZSTD_compressStream2(cctx.get(), &ob, &ib, end ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(rem)) return std::unexpected(std::string(ZSTD_getErrorName(rem)));
      if (std::fwrite(obuf.data(), 1, ob.pos, out.get()) != ob.pos) return std::unexpected(errno_text(out_path));
      done = end ? rem == 0 : ib.pos == ib.size;
    }
    if (end) break;
  }
  if (std::fflush(out.get()) != 0) return std::unexpected(errno_text(out_path));
  return {};
}

std::expected<void, std::string> zstd_decompress_file(const std::filesystem::path& in_path,
                                                      const std::filesystem::path& out_path) {
  File in(std::fopen(in_path.c_str(), "rb"));
  if (!in) return std::unexpected(errno_text(in_path));
  File out(std::fopen(out_path.c_str(), "wb"));
  if (!out) return std::unexpected(errno_text(out_path));
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return std::unexpected("zstd: out of memory");
  Bytes ibuf(ZSTD_DStreamInSize()), obuf(ZSTD_DStreamOutSize());
  std::size_t last = 1;
  bool any = false;
  while (true) {
    std::size_t n = std::fread(ibuf.data(), 1, ibuf.size(), in.get());
    if (std::ferror(in.get())) return std::unexpected(errno_text(in_path));
    // An empty input file leaves any false and ends as an incomplete frame.
    if (n == 0) break;
    any = true;
    ZSTD_inBuffer ib{ibuf.data(), n, 0};
    while (ib.pos < ib.size) {
      ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
      last = ZSTD_decompressStream(dctx.get(), &ob, &ib);
      if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
      if (std::fwrite(obuf.data(), 1, ob.pos, out.get()) != ob.pos) return std::unexpected(errno_text(out_path));
    }
  }
  // The input may be used up while the decoder still holds output that did not fit the buffer, so
  // it is called with empty input until the frame is complete or nothing more comes.
  while (any && last != 0) {
    ZSTD_inBuffer ib{nullptr, 0, 0};
    ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
    last = ZSTD_decompressStream(dctx.get(), &ob, &ib);
    if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
    if (ob.pos == 0) break;
    if (std::fwrite(obuf.data(), 1, ob.pos, out.get()) != ob.pos) return std::unexpected(errno_text(out_path));
  }
  if (!any || last != 0) return std::unexpected("incomplete frame");
  if (std::fflush(out.get()) != 0) return std::unexpected(errno_text(out_path));
  return {};
}

}  // namespace qm::sync_crypto
