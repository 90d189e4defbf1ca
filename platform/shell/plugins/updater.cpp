/*
 * Finds, downloads, verifies and installs a newer release, through commands that run as background
 * jobs and share one State. check() walks the endpoints until a manifest can be read, download()
 * fetches the update it named and returns the bytes only once verify_signature() accepts them, and
 * install() swaps them in for the installed file. The commands must come in that order, with
 * "download_and_install" joining the last two; one that comes too early answers with an error. The
 * mutex guards what passes between commands and is not held during a transfer or an install.
 */
#include "platform/shell/plugins/updater.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/crypto/base64.h"
#include "platform/json/capped.h"
#include "platform/net/curl_easy.h"
#include "platform/secrets/redact.h"
#include "platform/runtime/jobs.h"
#include "platform/shell/url_util.h"

namespace qm::shell::updater {
namespace {
using Json = nlohmann::json;

std::string to_text(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

// The result is binary and may hold zero bytes; a string is used so that callers can check its
// size and cut fields out with substr().
std::expected<std::string, std::string> b64(std::string_view text) {
  auto d = crypto::base64_decode(text);
  if (!d) return std::unexpected(d.error());
  return to_text(*d);
}

// Splits at LF and drops a CR before it. Empty lines inside the text stay, so the fixed line
// numbers used by the callers hold; those at the end go. "a\r\n\nb\n" gives "a", "", "b", and an
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// False covers a key of the wrong length as well as a signature that does not fit. Ed25519 takes
// no separate digest in OpenSSL, hence the null digest and the one-shot verify call.
bool ed25519_verify(const std::string& key, std::string_view msg, const std::string& sig) {
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.data()),
                                             key.size());
  if (!pk) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok;
}

std::string blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// libcurl takes a return value other than the size it offered as a write error and ends the
// transfer.
size_t collect(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<std::string*>(user);
  s->append(ptr, size * n);
  return size * n;
}

// A manifest or a release file: up to five redirects (each to https), the size cap, the time
// limit, and an end as soon as `token` is cancelled (exit).
std::expected<std::string, std::string> http_get(const std::string& url, long timeout,
                                                 std::size_t limit, const rt::CancellationToken& token) {
  net::CurlOptions o;
  o.url = url;
  o.user_agent = "quillmere-updater";
  o.redirects = 5;
  o.time_limit = std::chrono::seconds(timeout);
  o.connect_limit = std::chrono::seconds(10);
  o.max_body = limit;
  auto easy = net::CurlEasy::open(std::move(o));
  if (!easy) return std::unexpected(std::string("cannot start an HTTP request"));
  std::string body;
  curl_easy_setopt(easy->handle(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy->handle(), CURLOPT_WRITEDATA, &body);
  const net::CurlResult r = easy->perform(token);
  const long status = easy->status();
  // Tested before ok(), so that a cancelled transfer reports "cancelled" and not the transfer's
  // own error text.
  if (r.aborted()) return std::unexpected(std::string("cancelled"));
  if (!r.ok()) return std::unexpected(r.error);
  // A transfer can succeed and still carry an error page as its body, so only status 200 counts.
  if (status != 200) return std::unexpected("HTTP status " + std::to_string(status));
  return body;
}

// An empty `pre` marks a full release, which compare_versions() ranks above its pre-releases.
struct Version {
  long major = 0, minor = 0, patch = 0;
  std::string pre;
};

// Needs all three numbers: "1.2" gives nothing. The build part after "+" is cut before the dash is
// looked for, so a dash inside it is not taken for a pre-release: "v1.2.3-rc.1+b-7" gives 1, 2, 3
// and "rc.1".
std::optional<Version> parse_version(std::string_view v) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  auto plus = v.find('+');
  if (plus != std::string_view::npos) v = v.substr(0, plus);
  Version out;
  auto dash = v.find('-');
  if (dash != std::string_view::npos) {
    out.pre = std::string(v.substr(dash + 1));
    v = v.substr(0, dash);
  }
  long* parts[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0]))) return std::nullopt;
    long n = 0;
    // At most nine digits are read, which keeps n from overflowing. A tenth digit is left in `v`,
    // where a dot or the end is expected, so the version is refused rather than cut short.
    std::size_t k = 0;
    while (k < v.size() && std::isdigit(static_cast<unsigned char>(v[k])) && k < 9) n = n * 10 + (v[k++] - '0');
    *parts[i] = n;
    v.remove_prefix(k);
    if (i < 2) {
      if (v.empty() || v[0] != '.') return std::nullopt;
      v.remove_prefix(1);
    }
  }
  if (!v.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view pubkey_base64) {
  auto file = b64(pubkey_base64);
  if (!file) return std::unexpected("invalid updater public key: " + file.error());
  auto lines = lines_of(*file);
  // The first line is a comment and is not read; the key is on the second.
  if (lines.size() < 2) return std::unexpected(std::string("invalid updater public key: expected two lines"));
  auto raw = b64(lines[1]);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("invalid updater public key: not an Ed25519 Minisign key"));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  return PublicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

// Works on four lines: a comment that is ignored, the signature, the trusted comment, and the
// global signature. Each check must pass before the next runs, and success is reported only after
// both signatures have been verified.
std::expected<void, std::string> verify_signature(const PublicKey& key, std::string_view data,
                                                  std::string_view signature_base64) {
  auto fail = [](std::string why) { return std::unexpected("signature verification failed: " + why); };
  auto file = b64(signature_base64);
  if (!file) return fail("the signature is not base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4) return fail("the signature file is incomplete");
  auto sig = b64(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  if (!sig || sig->size() != 74) return fail("malformed signature line");
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("unsupported signature algorithm");
  // A differing id gets its own message; a matching one proves nothing yet, as the signature check
  // below decides.
  if (sig->substr(2, 8) != key.key_id) return fail("the signature was made with another key");
  const std::string signature = sig->substr(10, 64);
  // "ED" signs the 64-byte hash of the data, "Ed" the data itself.
  const std::string message = alg == "ED" ? blake2b512(data) : std::string(data);
  if (!ed25519_verify(key.key, message, signature)) return fail("the data does not match the signature");
  const std::string prefix = "trusted comment: ";
  if (lines[2].rfind(prefix, 0) != 0) return fail("missing trusted comment");
  auto global = b64(lines[3]);
  if (!global || global->size() != 64) return fail("malformed global signature");
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix, which ties the comment to this one signature.
  if (!ed25519_verify(key.key, signature + lines[2].substr(prefix.size()), *global))
    return fail("the trusted comment does not match its signature");
  return {};
}

int compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  // If either side does not parse, both are compared as plain text. read_manifest() has parsed the
  // offered version by then, so there only current_version can lead here.
  if (!va || !vb) return a < b ? -1 : a > b ? 1 : 0;
  auto cmp = [](long x, long y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  // From here on the numbers are equal and the pre-release part decides: "1.2.0-rc.1" against
  // "1.2.0" gives -1.
  if (va->pre == vb->pre) return 0;
  if (va->pre.empty()) return 1;  // a release is newer than its pre-releases
  if (vb->pre.empty()) return -1;
  return va->pre < vb->pre ? -1 : 1;
}

std::expected<std::optional<Update>, std::string> read_manifest(const Config& config,
                                                                std::string_view manifest) {
  Json j = qm::json::parse_capped(manifest, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_string())
    return std::unexpected(std::string("the release manifest is not valid"));
  Update u;
  u.version = j["version"].get<std::string>();
  if (!parse_version(u.version)) return std::unexpected("the release manifest names an invalid version " + u.version);
  // An equal or older version is a success with nothing to offer. This comes before the url and
  // signature are looked at, so a manifest lacking them is no error when there is nothing to
  // install.
  if (compare_versions(u.version, config.current_version) <= 0) return std::optional<Update>{};
  u.notes = j.value("notes", "");
  u.pub_date = j.value("pub_date", "");
  // Without "platforms" the url and signature are read from the top level, beside the version.
  const Json* entry = &j;
  if (j.contains("platforms")) {
    if (!j["platforms"].is_object() || !j["platforms"].contains(config.target))
      return std::unexpected("the release manifest has no entry for " + config.target);
    entry = &j["platforms"][config.target];
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return std::unexpected(std::string("the release manifest lacks a url or signature"));
  u.url = (*entry)["url"].get<std::string>();
  u.signature = (*entry)["signature"].get<std::string>();
  return std::optional<Update>{u};
}

std::expected<std::optional<Update>, std::string> check(const Config& config,
                                                        const rt::CancellationToken& token) {
  // The key is parsed only to find a bad one before any request is sent; download() parses it
  // again for use.
  if (auto key = parse_public_key(config.pubkey); !key) return std::unexpected(key.error());
  // Holds the latest failure only, and serves as the message when the list of endpoints is empty.
  std::string last = "no endpoint configured";
  for (const auto& endpoint : config.endpoints) {
    auto body = http_get(endpoint, config.timeout_seconds, 1 << 20, token);
    if (!body) {
      last = net::redact_url(endpoint) + ": " + body.error();
      continue;
    }
    auto m = read_manifest(config, *body);
    // "Nothing newer" also counts as an answer and ends the search; later endpoints are asked only
    // after a failure.
    if (m) return m;
    last = net::redact_url(endpoint) + ": " + m.error();
  }
  return std::unexpected("Could not fetch a valid release JSON from the remote: " + last);
}

std::expected<std::string, std::string> download(const Config& config, const Update& update,
                                                 const rt::CancellationToken& token) {
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  // A release file gets at least 300 seconds, so the default of 30 is raised while a longer
  // setting is kept. The cap is 2 GiB, against 1 MiB for a manifest.
  auto bytes = http_get(update.url, std::max(config.timeout_seconds, 300L), std::size_t{1} << 31, token);
  if (!bytes) return std::unexpected("Failed to download the update: " + bytes.error());
  if (auto v = verify_signature(*key, *bytes, update.signature); !v) return std::unexpected(v.error());
  return bytes;
}

// Writes the bytes as given; verifying them is the work of download(), so pass only what it
// returned.
std::expected<void, std::string> install(const Config& config, std::string_view bytes) {
  namespace fs = std::filesystem;
  if (config.install_path.empty())
    return std::unexpected(std::string("Failed to install the update: this installation cannot replace itself"));
  fs::path target(config.install_path);
  fs::path tmp = target;
  // The process id keeps two running programs from sharing a temporary file. Staying in the
  // target's folder lets the rename replace the target in one step, so the path never names a
  // half-written file.
  tmp += ".update-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The flush brings out write errors still hidden by the buffer, while the old file is
    // untouched. The enclosing block then closes the stream before the mode is set and the file
    // renamed.
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return std::unexpected("Failed to install the update: cannot write " + tmp.string());
    }
  }
  ::chmod(tmp.c_str(), 0755);
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected("Failed to install the update: " + ec.message());
  }
  return {};
}

// Held by shared pointer, so a job still running keeps it alive after the Plugin is gone. `config`
// is set in the constructor and only read afterwards, so it needs no lock; `pending` and
// `downloaded` do.
struct Plugin::State {
  Config config;
  std::mutex mutex;
  std::optional<Update> pending;
  std::optional<std::string> downloaded;
};

Plugin::Plugin(Config config) : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
}

void Plugin::invoke(std::string_view command, ipc::Request, ipc::Reply reply) {
  std::string cmd(command);
  // Unknown names are answered at once on the caller's thread, without starting a job.
  if (cmd != "check" && cmd != "download" && cmd != "install" && cmd != "download_and_install") {
    reply({false, json_string("Command plugin:updater|" + cmd + " not found")});
    return;
  }
  // A job of the application's group: exit cancels the transfer and the job answers.
  rt::app_jobs().spawn([state = state_, cmd, reply](const rt::CancellationToken& token) {
    auto err = [&](const std::string& e) { reply({false, json_string(e)}); };
    if (cmd == "check") {
      auto r = check(state->config, token);
      if (!r) return err(r.error());
      std::lock_guard lock(state->mutex);
      // Bytes downloaded earlier belong to the previous update, so they are dropped along with it,
      // even when nothing newer was found. A failed check returns above and leaves both as they
      // were.
      state->pending = *r;
      state->downloaded.reset();
      if (!*r) return reply({true, "null"});
      Json out = {{"version", (*r)->version},
                  {"currentVersion", state->config.current_version},
                  {"date", (*r)->pub_date},
                  {"body", (*r)->notes}};
      return reply({true, out.dump()});
    }
    // Copied under the lock, so that the lock is free during the long transfer.
    std::optional<Update> pending;
    {
      std::lock_guard lock(state->mutex);
      pending = state->pending;
    }
    if (cmd == "download" || cmd == "download_and_install") {
      if (!pending) return err("no update to download: check for one first");
      auto bytes = download(state->config, *pending, token);
      if (!bytes) return err(bytes.error());
      // This lock ends with the enclosing block, before "download_and_install" goes on to lock the
      // same mutex again below; std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(state->mutex);
      state->downloaded = std::move(*bytes);
      if (cmd == "download") return reply({true, "null"});
    }
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(state->mutex);
      // A copy, so the stored bytes remain and "install" can be tried again after a failure.
      bytes = state->downloaded;
    }
    if (!bytes) return err("no verified update to install: download one first");
    auto r = install(state->config, *bytes);
    if (!r) return err(r.error());
    reply({true, "null"});
  }, "qm-updater");
}

}  // namespace qm::shell::updater
