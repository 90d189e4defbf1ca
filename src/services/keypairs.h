#pragma once
// The key-pair commands: a pair of independent random 32-byte values, its JSON text for the
// user to save, and the reading of such a text. Nothing is stored.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm::json {
class Record;
}

namespace qm::services {

struct GeneratedKeyPair {
  std::string public_key;
  std::string private_key;

  static constexpr std::string_view json_name = "GeneratedKeyPair";
  static GeneratedKeyPair read_json(qm::json::Record& r);
  nlohmann::ordered_json to_json() const;
};

// Thrown by the commands; what() is the answer's error text.
class CoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

GeneratedKeyPair generate_random_key_pair();
std::string key_pair_to_json(const GeneratedKeyPair& pair);

// `generate_keypair`: two fresh values, standard base64 with padding (44 characters each).
GeneratedKeyPair generate_keypair();
// `export_keypair`: the compact JSON text {"public_key":...,"private_key":...}.
std::string export_keypair(std::string_view public_key, std::string_view private_key);
// `import_keypair`: reads the text (an object, or a two-text array); throws CoreError with the
// JSON reader's error text.
GeneratedKeyPair import_keypair(std::string_view json);

}  // namespace qm::services
