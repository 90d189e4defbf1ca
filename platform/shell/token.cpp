/*
 * Turns fresh random bytes into text that fits a URL unescaped.
 */
#include "platform/shell/token.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace qm::shell {

std::string random_token() { return crypto::base64url_encode(crypto::random_bytes(32)); }

}  // namespace qm::shell
