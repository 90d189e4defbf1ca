/*
 * Saves and loads the device's key state through its file in the data folder and checks which of
 * two results a load gives: a ready state, or a missing one that also says whether the container
 * holds an artifact. A process-wide environment initialises the encryption key before the first
 * test, because saving and the hand-made file contents both go through the sealing of secrets. The
 * tests work in fresh folders and publish a bare artifact header where one is needed. Several also
 * compare the file's bytes around a load, since loading must not rewrite the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "agent-core/sync_crypto/formats.h"
#include "platform/crypto/base64.h"
#include "src/services/master_key.h"
#include "src/sync/key_state.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_src/env.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
namespace sc = qm::sync_crypto;

class KeyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set first, so that the variable is already in the environment when the key is initialised.
    setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    services::init_encryption_key();
  }
};
// The initialiser runs before main() starts the tests. GoogleTest takes ownership of the object,
// so nothing here deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new KeyEnvironment);

sc::SyncCryptoState slotted(std::string_view passphrase) {
  auto st = sc::new_passphrase_slot_with(passphrase, sc::KdfCosts{64, 1, 1});
  EXPECT_TRUE(st.has_value());
  return *st;
}

// Members are built in order of declaration, so root has to stand before the two folders made
// below it.
struct Dirs {
  qm::test::TempFolder root{"sync-key"};
  fs::path data = root.mkdir("data");
  fs::path container = root.mkdir("container");
  // Writes a header with an empty payload, which is enough because a load takes just the slot and
  // the sticky flag from the artifact. The state must have a slot, as it is dereferenced here.
  void publish(const sc::SyncCryptoState& st, bool sticky) const {
    sc::ArtifactHeader h;
    h.sync_version = "1";
    h.slots = {*st.slot};
    h.sticky_flag = sticky;
    const auto bytes = sc::encode_artifact(h, {});
    std::ofstream(container / "snapshot.db.enc", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// The pointer leads into the load passed in, so it is good only until that variable is reassigned
// or destroyed. Null means the load was not ready.
const sc::SyncCryptoState* ready(const KeyStateLoad& l) {
  const auto* r = std::get_if<KeyStateReady>(&l);
  return r ? &r->state : nullptr;
}

TEST(KeyStateFile, SealedRoundTripWithNothingInTheClear) {
  Dirs d;
  sc::SyncCryptoState st;
  st.content_key.fill(0x5a);
  st.sticky_flag = false;
  ASSERT_TRUE(save_crypto_state(d.data, st).has_value());
  const std::string text = read_file(d.data / "sync-ck-chain.bin");
  EXPECT_EQ(text.find("QMCRYPTOST"), std::string::npos);
  // The sealed text opens to the base64 of the serialisation.
  auto opened = services::decrypt_secret(text);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, crypto::base64_encode(sc::encode_crypto_state(st)));

  auto load = load_crypto_state(d.data, d.container, SyncSettings{});
  ASSERT_NE(ready(load), nullptr);
  EXPECT_EQ(*ready(load), st);
  std::vector<fs::path> names;
  // The listing shows that saving leaves exactly one file, with no temporary file beside it.
  for (const auto& e : fs::directory_iterator(d.data)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"sync-ck-chain.bin"});
}

TEST(KeyStateFile, UnusableFilesAreMissing) {
  sc::SyncCryptoState st;
  st.content_key.fill(7);
  // Both temporaries live until the end of this declaration, so the pointer is still valid while
  // the string copies the bytes. The explicit length keeps any zero bytes.
  const std::string clear(reinterpret_cast<const char*>(sc::encode_crypto_state(st).data()),
                          sc::encode_crypto_state(st).size());
  const std::string sealed_b64 = *services::encrypt_secret(crypto::base64_encode(sc::encode_crypto_state(st)));
  struct Case {
    const char* name;
    // No value means that no file is written, unlike the empty string, which makes a file of
    // length 0.
    std::optional<std::string> file;
  } cases[] = {
      {"absent", std::nullopt},
      {"serialisation in the clear", clear},
      {"base64 in the clear", crypto::base64_encode(sc::encode_crypto_state(st))},
      {"sealed garbage", *services::encrypt_secret("not base64 !")},
      {"sealed non-canonical base64", *services::encrypt_secret(crypto::base64_encode(sc::encode_crypto_state(st)) + "\n")},
      {"sealed, not a state", *services::encrypt_secret(crypto::base64_encode(std::string_view("QMCRYPTOST")))},
      {"cut", sealed_b64.substr(0, sealed_b64.size() - 4)},
      {"empty", std::string()},
  };
  // Each bad file is loaded without and with an artifact, because the missing result must report
  // the artifact whatever was wrong with the key file.
  for (bool artifact : {false, true}) {
    for (const auto& c : cases) {
      Dirs d;
      if (artifact) d.publish(slotted("correct horse battery staple"), false);
      if (c.file) std::ofstream(d.data / "sync-ck-chain.bin", std::ios::binary) << *c.file;
      auto load = load_crypto_state(d.data, d.container, SyncSettings{});
      const auto* missing = std::get_if<KeyStateMissing>(&load);
      ASSERT_NE(missing, nullptr) << c.name;
      EXPECT_EQ(missing->artifact_present, artifact) << c.name;
      // A refused file is left as it was: nothing rewrites it.
      if (c.file) {
        EXPECT_EQ(read_file(d.data / "sync-ck-chain.bin"), *c.file) << c.name;
      }
    }
  }
}

TEST(KeyStateFile, LatchedSettingsIgnoreAGoodFile) {
  Dirs d;
  d.publish(slotted("correct horse battery staple"), false);
  sc::SyncCryptoState st;
  ASSERT_TRUE(save_crypto_state(d.data, st).has_value());
  SyncSettings latched;
  // The latch takes precedence over the key file, so the load answers missing, yet it still looks
  // for the artifact.
  latched.needs_unlock = true;
  auto load = load_crypto_state(d.data, d.container, latched);
  const auto* missing = std::get_if<KeyStateMissing>(&load);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->artifact_present);
}

TEST(KeyStateFile, AFolderNamedLikeTheArtifactIsNoArtifact) {
  Dirs d;
  fs::create_directory(d.container / "snapshot.db.enc");
  auto load = load_crypto_state(d.data, d.container, SyncSettings{});
  ASSERT_TRUE(std::holds_alternative<KeyStateMissing>(load));
  EXPECT_FALSE(std::get<KeyStateMissing>(load).artifact_present);
}

TEST(KeyStateFile, RefreshedFromTheArtifactHeaderButNotWrittenBack) {
  Dirs d;
  const auto published = slotted("correct horse battery staple");
  d.publish(published, true);

  sc::SyncCryptoState bare;  // no slot of its own, not sticky
  bare.content_key = published.content_key;
  bare.sticky_flag = false;
  ASSERT_TRUE(save_crypto_state(d.data, bare).has_value());
  const std::string before = read_file(d.data / "sync-ck-chain.bin");
  auto load = load_crypto_state(d.data, d.container, SyncSettings{});
  ASSERT_NE(ready(load), nullptr);
  EXPECT_EQ(ready(load)->slot, published.slot);
  EXPECT_TRUE(ready(load)->sticky_flag);
  // The slot and sticky flag from the header exist in the returned state only; the file still
  // holds the state without a slot.
  EXPECT_EQ(read_file(d.data / "sync-ck-chain.bin"), before);

  // The container still names the first slot, so getting this one back shows that a slot the state
  // already has wins over the header's.
  const auto own = slotted("another passphrase entirely");
  ASSERT_TRUE(save_crypto_state(d.data, own).has_value());
  load = load_crypto_state(d.data, d.container, SyncSettings{});
  ASSERT_NE(ready(load), nullptr);
  EXPECT_EQ(ready(load)->slot, own.slot);
}

TEST(KeyStateFile, SaveErrorNamesThePath) {
  Dirs d;
  auto r = save_crypto_state(d.data / "missing", sc::SyncCryptoState{});
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 tests for a prefix, which leaves the system's own error text after the
  // colon open.
  EXPECT_EQ(r.error().rfind("write " + (d.data / "missing/sync-ck-chain.bin").string() + ": ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace qm::sync
