/*
 * Passes the key-pair commands to the key-pair service, reading their text arguments from the
 * call.
 */
#include "src/commands/keypair_commands.h"

#include "src/services/keypairs.h"

namespace qm::commands {

nlohmann::ordered_json generate_keypair(commands::Call&) { return services::generate_keypair().to_json(); }

nlohmann::ordered_json import_keypair(commands::Call& call) {
  std::string text = call.arg<std::string>("json");
  return services::import_keypair(text).to_json();
}

nlohmann::ordered_json export_keypair(commands::Call& call) {
  std::string public_key = call.arg<std::string>("publicKey");
  std::string private_key = call.arg<std::string>("privateKey");
  // The service's answer is returned directly, without to_json. Both keys are strings, so their
  // order, public first, is not checked by the compiler.
  return services::export_keypair(public_key, private_key);
}

}  // namespace qm::commands
