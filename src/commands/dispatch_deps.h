#pragma once
// The few services of other parts that the synchronous commands call, behind one seam.

#include <expected>
#include <string>
#include <string_view>

namespace qm::commands {

// Whether the OS key store held the master key at start-up; false until that has run.
bool keychain_available_now();

// Standard base64 with "=" padding required; the error is the decoder's message.
std::expected<std::string, std::string> decode_base64_standard(std::string_view text);

}  // namespace qm::commands
