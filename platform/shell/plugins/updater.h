#pragma once
// The updater plug-in: asks the release endpoints for the newest version, downloads it and
// verifies its Minisign (Ed25519) signature against the configured public key before anything
// is installed. A failure at any step changes nothing on disk.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"
#include "platform/shell/ipc.h"

namespace qm::shell::updater {

struct Config {
  std::string pubkey;                  // base64 of the two-line Minisign public-key file
  std::vector<std::string> endpoints;  // release manifests, tried in order
  std::string current_version;         // e.g. "0.12.0"
  std::string target = "linux-x86_64"; // the manifest's platform key
  std::string install_path;            // the file an update replaces; empty: cannot install
  long timeout_seconds = 30;
};

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes, Ed25519
};

struct Update {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the Minisign signature file
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view pubkey_base64);

// Checks `data` against a Minisign signature (base64 of the signature file, as release
// manifests carry it): key id, the signature over the data (or its BLAKE2b-512 hash for the
// pre-hashed form) and the global signature over the trusted comment.
std::expected<void, std::string> verify_signature(const PublicKey& key, std::string_view data,
                                                  std::string_view signature_base64);

// Semantic-version order of "MAJOR.MINOR.PATCH[-pre]" (an optional leading "v").
int compare_versions(std::string_view a, std::string_view b);

// Reads a release manifest; nothing when it offers no newer version for the target.
std::expected<std::optional<Update>, std::string> read_manifest(const Config& config,
                                                                std::string_view manifest);

// Transfers end early with the error "cancelled" once `token` is cancelled.
std::expected<std::optional<Update>, std::string> check(const Config& config,
                                                        const rt::CancellationToken& token = {});
// Downloads and verifies; the verified bytes, or why not.
std::expected<std::string, std::string> download(const Config& config, const Update& update,
                                                 const rt::CancellationToken& token = {});
// Replaces install_path with verified bytes (temporary file beside it, then rename).
std::expected<void, std::string> install(const Config& config, std::string_view bytes);

// The plug-in's commands, keeping the checked update and the downloaded bytes between calls.
// "check" -> null | {version, currentVersion, date, body}; "download" -> null;
// "install" -> null; "download_and_install" -> null. Network work runs as a job of the
// application's group, off the caller's thread; `reply` answers once.
class Plugin {
 public:
  explicit Plugin(Config config);
  void invoke(std::string_view command, ipc::Request request, ipc::Reply reply);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qm::shell::updater
