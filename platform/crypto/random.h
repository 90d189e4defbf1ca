#pragma once
// Bytes from the operating system's secure random source (the kernel's generator).

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/bytes.h"

namespace qm::crypto {

// Throws std::runtime_error if the source fails (it does not on a working system).
Bytes random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

}  // namespace qm::crypto
