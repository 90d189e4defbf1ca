/*
 * Wraps OpenSSL's EVP interface for one-shot and incremental digests. The one-shot functions share
 * a single template, while Sha256 keeps its running state in a heap context fed by update and
 * closed by finish. A failing OpenSSL call surfaces as std::runtime_error.
 */
#include "platform/crypto/hash.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/crypto/base64.h"

namespace qm::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  // N must be the digest size of md, because EVP_Digest writes the algorithm's full length into
  // out.
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    throw std::runtime_error("digest failed");
  return out;
}

}  // namespace

Sha1Digest sha1(ByteView data) { return digest<20>(EVP_sha1(), data); }
Sha256Digest sha256(ByteView data) { return digest<32>(EVP_sha256(), data); }
std::string sha256_hex(ByteView data) { return hex_encode(sha256(data)); }

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is released here;
    // EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("digest failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(ByteView data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1)
    throw std::runtime_error("digest failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1) throw std::runtime_error("digest failed");
  return out;
}

}  // namespace qm::crypto
