/*
 * Generates, exports and imports key pairs as plain text values, with GeneratedKeyPair carrying
 * both the data and its JSON form.
 */
#include "src/services/keypairs.h"

#include "platform/crypto/base64.h"
#include "platform/json/strict.h"
#include "src/services/master_key.h"

namespace qm::services {

GeneratedKeyPair GeneratedKeyPair::read_json(qm::json::Record& r) {
  GeneratedKeyPair pair;
  pair.public_key = r.req<std::string>("public_key");
  pair.private_key = r.req<std::string>("private_key");
  return pair;
}

// The ordered JSON type keeps insertion order, so public_key comes first in the exported text.
nlohmann::ordered_json GeneratedKeyPair::to_json() const {
  nlohmann::ordered_json j;
  j["public_key"] = public_key;
  j["private_key"] = private_key;
  return j;
}

GeneratedKeyPair generate_random_key_pair() {
  // Two separate draws: neither value is derived from the other. Each 32 bytes fill 11 base64
  // groups of 4 characters, hence 44.
  MasterKey public_bytes = generate_master_key();
  MasterKey private_bytes = generate_master_key();
  return {crypto::base64_encode(crypto::ByteView(public_bytes)),
          crypto::base64_encode(crypto::ByteView(private_bytes))};
}

std::string key_pair_to_json(const GeneratedKeyPair& pair) { return qm::json::dump(pair.to_json()); }

GeneratedKeyPair generate_keypair() { return generate_random_key_pair(); }

std::string export_keypair(std::string_view public_key, std::string_view private_key) {
  return key_pair_to_json({std::string(public_key), std::string(private_key)});
}

GeneratedKeyPair import_keypair(std::string_view json) {
  try {
    return qm::json::read_text<GeneratedKeyPair>(json);
  } catch (const qm::json::Error& e) {
    // Only the JSON reader's errors are translated; other exceptions pass through unchanged.
    throw CoreError(e.what());
  }
}

}  // namespace qm::services
