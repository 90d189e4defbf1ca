// The updater against a release server on 127.0.0.1 with a real Ed25519 key: a newer release
// is found, its download is verified before anything is written, and every failure leaves the
// installed file as it was.

#include "platform/shell/plugins/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/crypto/base64.h"
#include "platform/runtime/oneshot.h"
#include "tests/support/app_jobs.h"
#include "tests/support/deep_json.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace qm::shell;

namespace {

std::string b64(const std::string& s) { return qm::crypto::base64_encode(s); }

struct Key {
  EVP_PKEY* pkey = nullptr;
  std::string id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  Key() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Key() { EVP_PKEY_free(pkey); }
  std::string raw_public() const {
    unsigned char buf[32];
    size_t len = sizeof buf;
    EVP_PKEY_get_raw_public_key(pkey, buf, &len);
    return std::string(reinterpret_cast<char*>(buf), len);
  }
  std::string sign(const std::string& msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  // The configuration form: base64 of the two-line public-key file.
  std::string pubkey_setting() const {
    return b64("untrusted comment: minisign public key 8877665544332211\n" +
               b64("Ed" + id + raw_public()) + "\n");
  }
  // The manifest form: base64 of the four-line signature file.
  std::string signature_of(const std::string& data, bool prehashed = false) const {
    std::string msg = data;
    if (prehashed) {
      unsigned char h[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
      msg.assign(reinterpret_cast<char*>(h), n);
    }
    std::string sig = sign(msg);
    std::string trusted = "timestamp:1700000000\tfile:quillmere.AppImage";
    return b64("untrusted comment: signature from minisign secret key\n" +
               b64((prehashed ? "ED" : "Ed") + id + sig) + "\ntrusted comment: " + trusted +
               "\n" + b64(sign(sig + trusted)) + "\n");
  }
};

// What the server answers is set by the test while the server's thread serves it, so both sides
// go through the mutex (the socket between them orders them, but not as far as the sanitizer
// sees: the library that reads the socket is not instrumented).
struct ReleaseServer {
  std::string url(const std::string& path) const { return http.url(path); }
  std::string manifest() const {
    std::lock_guard lock(mu_);
    return manifest_;
  }
  void set_manifest(std::string m) {
    std::lock_guard lock(mu_);
    manifest_ = std::move(m);
  }
  std::string binary() const {
    std::lock_guard lock(mu_);
    return binary_;
  }
  void set_binary(std::string b) {
    std::lock_guard lock(mu_);
    binary_ = std::move(b);
  }

 private:
  mutable std::mutex mu_;
  std::string manifest_, binary_;

 public:
  // Last, so that it starts after and stops before what its handlers read.
  qm::test::HttpServer http{[this](httplib::Server& server) {
    server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest(), "application/json");
    });
    server.Get("/app.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(binary(), "application/octet-stream");
    });
  }};
};

using qm::test::read_file;
using qm::test::unused_port;

TEST(Updater, VersionOrder) {
  struct Case {
    std::string a, b;
    int order;
  };
  const Case cases[] = {{"0.12.0", "0.12.0", 0},  {"0.12.1", "0.12.0", 1},  {"0.13.0", "0.12.9", 1},
                        {"1.0.0", "0.99.99", 1},  {"0.12.0", "0.12.0-beta.1", 1},
                        {"v0.12.10", "0.12.9", 1}, {"0.12.0-alpha", "0.12.0-beta", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(updater::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(updater::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Updater, SignatureChecks) {
  Key key, other;
  auto pk = updater::parse_public_key(key.pubkey_setting());
  ASSERT_TRUE(pk.has_value()) << pk.error();
  const std::string data = "release bytes";
  EXPECT_TRUE(updater::verify_signature(*pk, data, key.signature_of(data)).has_value());
  EXPECT_TRUE(updater::verify_signature(*pk, data, key.signature_of(data, true)).has_value());
  EXPECT_FALSE(updater::verify_signature(*pk, data + "!", key.signature_of(data)).has_value());
  EXPECT_FALSE(updater::verify_signature(*pk, data, other.signature_of(data)).has_value());
  // Same key id, other key: the id matches but the signature does not.
  other.id = key.id;
  EXPECT_FALSE(updater::verify_signature(*pk, data, other.signature_of(data)).has_value());
  // A trusted comment changed after signing.
  auto file = qm::crypto::base64_decode(key.signature_of(data));
  std::string text(file->begin(), file->end());
  text.replace(text.find("timestamp:"), 10, "timestamp:9");
  EXPECT_FALSE(updater::verify_signature(*pk, data, b64(text)).has_value());
  EXPECT_FALSE(updater::verify_signature(*pk, data, "not base64!").has_value());
  EXPECT_FALSE(updater::parse_public_key("bm90IGEga2V5").has_value());
}

// A release manifest nested 200,000 deep is not read: the check fails and offers nothing.
TEST(Updater, AManifestNestedTooDeeplyIsNotValid) {
  Key key;
  ReleaseServer server;
  updater::Config config;
  config.pubkey = key.pubkey_setting();
  config.endpoints = {server.url("/latest.json")};
  config.current_version = "0.12.0";
  config.timeout_seconds = 5;
  server.set_manifest(R"({"version":"0.13.0","notes":"fixes","x":)" + qm::test::nested_arrays(qm::test::kHostileDepth) +
                      "}");
  auto found = updater::check(config);
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().find("the release manifest is not valid"), std::string::npos) << found.error();
}

TEST(Updater, InstallsOnlyAVerifiedNewerRelease) {
  Key key;
  ReleaseServer server;
  qm::test::TempFolder folder("update");
  const fs::path& dir = folder.path();
  fs::path installed = dir / "quillmere";
  std::ofstream(installed) << "old build";

  updater::Config config;
  config.pubkey = key.pubkey_setting();
  // The first endpoint is down; the second answers.
  config.endpoints = {"http://127.0.0.1:" + std::to_string(unused_port()) + "/latest.json",
                      server.url("/latest.json")};
  config.current_version = "0.12.0";
  config.install_path = installed.string();
  config.timeout_seconds = 5;

  server.set_binary("new build");
  auto manifest = [&](const std::string& version, const std::string& signature) {
    nlohmann::json m = {{"version", version},
                        {"notes", "fixes"},
                        {"pub_date", "2026-12-01T00:00:00+00:00"},
                        {"platforms", {{"linux-x86_64", {{"url", server.url("/app.bin")},
                                                         {"signature", signature}}}}}};
    return m.dump();
  };

  // Same version: nothing to do.
  server.set_manifest(manifest("0.12.0", key.signature_of(server.binary())));
  auto none = updater::check(config);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  // A newer release whose bytes were swapped after signing: refused, nothing written.
  server.set_manifest(manifest("0.13.0", key.signature_of("the signed build")));
  auto found = updater::check(config);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->version, "0.13.0");
  auto bad = updater::download(config, **found);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("signature verification failed"), std::string::npos);
  EXPECT_EQ(read_file(installed), "old build");

  // Properly signed: downloaded, verified, installed.
  server.set_manifest(manifest("0.13.0", key.signature_of(server.binary())));
  updater::Plugin plugin(config);
  auto call = [&](const std::string& cmd) {
    std::promise<qm::ipc::Response> p;
    plugin.invoke(cmd, {}, [&p](qm::ipc::Response r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  EXPECT_FALSE(call("install").ok);  // nothing downloaded yet
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.json;
  auto info = nlohmann::json::parse(checked.json);
  EXPECT_EQ(info["version"], "0.13.0");
  EXPECT_EQ(info["currentVersion"], "0.12.0");
  auto done = call("download_and_install");
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(read_file(installed), "new build");
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The plug-in answers from jobs of the application's group, which end just after answering.
  EXPECT_TRUE(qm::test::wait_for_app_jobs());
}

TEST(Updater, NoNetworkReportsAndChangesNothing) {
  Key key;
  qm::test::TempFolder folder("update");
  const fs::path& dir = folder.path();
  fs::path installed = dir / "quillmere";
  std::ofstream(installed) << "old build";
  updater::Config config;
  config.pubkey = key.pubkey_setting();
  config.endpoints = {"http://127.0.0.1:" + std::to_string(unused_port()) + "/latest.json"};
  config.current_version = "0.12.0";
  config.install_path = installed.string();
  config.timeout_seconds = 5;
  auto r = updater::check(config);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Could not fetch a valid release JSON from the remote: ", 0), 0u);
  EXPECT_EQ(read_file(installed), "old build");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Updater, CancellingTheTokenEndsATransferThatNeverAnswers) {
  Key key;
  qm::rt::OneShot<int> arrived, released;
  qm::test::HttpServer silent([&](httplib::Server& server) {
    server.Get("/latest.json", [&](const httplib::Request&, httplib::Response&) {
      arrived.set(1);
      (void)released.wait(qm::rt::CancellationToken(), qm::rt::deadline_in(std::chrono::seconds(60)));
    });
  });

  updater::Config config;
  config.pubkey = key.pubkey_setting();
  config.endpoints = {silent.url("/latest.json")};
  config.timeout_seconds = 600;  // only the token can end it within the test
  qm::rt::CancellationToken token;
  auto result = std::async(std::launch::async, [&] { return updater::check(config, token); });
  ASSERT_TRUE(arrived.wait(qm::rt::CancellationToken(), qm::rt::deadline_in(std::chrono::seconds(20))));
  token.cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = result.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("cancelled"), std::string::npos) << r.error();
  released.set(1);
}

}  // namespace
