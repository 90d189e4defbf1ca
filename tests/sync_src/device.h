#pragma once
// One device of the sync module's tests: a private HOME (so every sync path lies below it), a
// synced database made by the program's migrations, an application handle whose events are
// recorded, and the engine slot.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/sync_crypto/formats.h"
#include "platform/events/emitter.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/db.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/sync/paths.h"
#include "tests/sync_src/env.h"

namespace qm::sync::test {

namespace sc = qm::sync_crypto;
inline constexpr sc::KdfCosts kTestCosts{64, 1, 1};

class Recorder final : public EventEmitter {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct SyncDevice : TempHome {
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::shared_ptr<AppHandle> app = [this] {
    auto a = std::make_shared<AppHandle>();
    a->events = events;
    return a;
  }();
  std::shared_ptr<state::SyncEngineSlot> slot = std::make_shared<state::SyncEngineSlot>();
  SyncPaths paths = resolve_sync_paths().value();

  SyncDevice() {
    auto c = db::Connection::open(paths.db_path.string());
    db::schema::run_migrations(*c);
  }
  std::filesystem::path make_container() const {
    std::filesystem::create_directories(container());
    return container();
  }
  std::filesystem::path settings_file() const { return paths.app_data_dir / "sync-settings.json"; }
  std::filesystem::path key_file() const { return paths.app_data_dir / "sync-ck-chain.bin"; }
  void write_settings(const std::string& json) const { std::ofstream(settings_file()) << json; }
  // A header naming the state's slot at "snapshot.db.enc", with no payload behind it.
  void publish_header(const sc::SyncCryptoState& st) const {
    sc::ArtifactHeader h;
    h.sync_version = "1";
    h.slots = {*st.slot};
    h.sticky_flag = true;
    const auto bytes = sc::encode_artifact(h, {});
    std::ofstream(make_container() / "snapshot.db.enc", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

inline sc::SyncCryptoState test_key_state(std::string_view passphrase = "correct horse battery") {
  return sc::new_passphrase_slot_with(passphrase, kTestCosts).value();
}

}  // namespace qm::sync::test
