// The engine slot's rules: the lazy opener's cases, the poisoned branches, the blob store
// context and the event-name check (the lock itself: tests/sync_slot).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "agent-core/sync/engine.h"
#include "src/sync/key_state.h"
#include "agent-core/sync_crypto/stream.h"
#include "src/sync/skill_blobs.h"
#include "src/sync/slot.h"
#include "tests/support/log_capture.h"
#include "tests/sync_src/device.h"

namespace qm::sync {
namespace {

namespace sc = qm::sync_crypto;

using test::SyncDevice;
using test::test_key_state;
using Events = std::vector<std::pair<std::string, std::string>>;

const sc::SyncCryptoState& key() {
  static const sc::SyncCryptoState k = test_key_state();
  return k;
}

std::vector<std::string> sync_lines(qm::test::LogCapture& logs) {
  std::vector<std::string> out;
  for (auto& l : logs.take())
    if (l.target == kPassLogTarget) out.push_back(l.message);
  return out;
}

// One row per case of the lazy opener: what lies on disk, what the slot holds before, and what
// the call leaves behind.
struct EnsureCase {
  const char* name;
  const char* settings;      // "sync-settings.json", or nullptr for none
  bool container;            // the container folder exists
  bool artifact;             // "snapshot.db.enc" with this key's slot
  bool key_file;             // a valid "sync-ck-chain.bin"
  bool engine_before;        // an engine already open
  bool poisoned;             // the slot is poisoned
  bool engine_after;         // an engine is open afterwards
  Events events;             // what the call emitted
  std::vector<std::string> lines;
};

class EnsureSyncEngine : public ::testing::TestWithParam<EnsureCase> {};

TEST_P(EnsureSyncEngine, FollowsTheRules) {
  const auto& c = GetParam();
  SyncDevice d;
  if (c.settings) d.write_settings(c.settings);
  if (c.container) d.make_container();
  if (c.artifact) d.publish_header(key());
  if (c.key_file) {
    ASSERT_TRUE(save_crypto_state(d.paths.app_data_dir, key()));
  }
  SyncEngine* before = nullptr;
  if (c.engine_before) {
    ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, d.make_container(), key()));
    before = d.slot->engine.get();
  }
  d.slot->poisoned = c.poisoned;

  qm::test::LogCapture logs;
  ensure_sync_engine(d.paths, *d.app, *d.slot);
  EXPECT_EQ(d.slot->engine != nullptr, c.engine_after);
  if (c.engine_before) {
    EXPECT_EQ(d.slot->engine.get(), before) << "an open engine is never replaced";
  }
  EXPECT_EQ(d.events->take(), c.events);
  EXPECT_EQ(sync_lines(logs), c.lines);
  // The latch keeps its promise on every call, not only the first.
  if (!c.events.empty()) {
    ensure_sync_engine(d.paths, *d.app, *d.slot);
    EXPECT_EQ(d.events->take(), c.events);
  }
}

const char* kOn = R"({"enabled": true, "onboarded": true})";
const char* kOnLatched = R"({"enabled": true, "onboarded": true, "needs_unlock": true})";
const Events kLocked{{"sync-locked", "null"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureSyncEngine,
    ::testing::Values(
        EnsureCase{"Off", nullptr, true, true, true, false, false, false, {}, {}},
        EnsureCase{"OffKeepsAnOpenEngine", R"({"enabled": false})", true, true, true, true, false, true, {}, {}},
        EnsureCase{"NoContainer", kOn, false, false, true, false, false, false, {},
                   {"Snapshot sync waiting for the iCloud container"}},
        EnsureCase{"AlreadyOpen", kOn, true, true, false, true, false, true, {}, {}},
        EnsureCase{"NoGroupNoKey", kOn, true, false, false, false, false, false, {}, {}},
        EnsureCase{"GroupWithoutKey", kOn, true, true, false, false, false, false, kLocked, {}},
        EnsureCase{"LatchedWithValidKey", kOnLatched, true, true, true, false, false, false, kLocked, {}},
        EnsureCase{"Ready", kOn, true, true, true, false, false, true, {},
                   {"Snapshot sync enabled (iCloud container)"}},
        EnsureCase{"KeyWithoutGroupYet", kOn, true, false, true, false, false, true, {},
                   {"Snapshot sync enabled (iCloud container)"}},
        EnsureCase{"Poisoned", kOn, true, true, true, false, true, false, {},
                   {"Snapshot sync disabled: sync engine poisoned"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSlot, OpenReplacesAndClearEmpties) {
  SyncDevice d;
  const auto container = d.make_container();
  ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key()));
  std::weak_ptr<SyncEngine> first = d.slot->engine;
  ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key()));
  EXPECT_TRUE(first.expired()) << "the replaced engine is closed";
  EXPECT_TRUE(sync_engine_active(*d.slot));

  d.slot->poisoned = true;
  clear_sync_engine(*d.slot);
  EXPECT_NE(d.slot->engine, nullptr) << "a poisoned slot stays as it is";
  EXPECT_FALSE(sync_engine_active(*d.slot));
  auto refused = open_sync_engine(d.paths, *d.slot, container, key());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "sync engine poisoned");

  d.slot->poisoned = false;
  clear_sync_engine(*d.slot);
  EXPECT_EQ(d.slot->engine, nullptr);
}

// A pass that holds the slot when the user stops with deletion publishes first, and its
// snapshot is then deleted; no pass gets in between the deletion and the emptied slot.
TEST(SyncSlot, StopAndClearWaitsForTheRunningPassAndLetsNoneInBetween) {
  SyncDevice d;
  const auto container = d.make_container();
  const auto artifact = container / "snapshot.db.enc";
  ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key()));

  std::atomic<bool> holding{false}, stop_ran{false};
  std::thread pass([&] {
    SlotLock lock(*d.slot);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stop_ran) << "the stop ran while a pass held the slot";
    std::ofstream(artifact) << "the pass's publication";
  });
  while (!holding) std::this_thread::yield();
  // A pass that comes while the stop deletes publishes, as a cycle does, when it finds an engine.
  std::thread latecomer;
  auto stopped = stop_and_clear_sync_engine(*d.slot, [&]() -> std::expected<std::string, std::string> {
    stop_ran = true;
    std::filesystem::remove(artifact);
    latecomer = std::thread([&] {
      SlotLock lock(*d.slot);
      if (lock.engine() != nullptr) std::ofstream(artifact) << "a publication after the deletion";
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return "stopped";
  });
  pass.join();
  latecomer.join();
  EXPECT_EQ(stopped.value(), "stopped");
  EXPECT_FALSE(std::filesystem::exists(artifact));
  EXPECT_EQ(d.slot->engine, nullptr);

  // A failed stop keeps the engine; one that throws keeps it too, and leaves the slot usable.
  ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key()));
  auto refused = stop_and_clear_sync_engine(
      *d.slot, []() -> std::expected<std::string, std::string> { return std::unexpected("disk full"); });
  EXPECT_EQ(refused.error(), "disk full");
  EXPECT_NE(d.slot->engine, nullptr);
  EXPECT_THROW(stop_and_clear_sync_engine(*d.slot,
                                          []() -> std::expected<std::string, std::string> {
                                            throw std::runtime_error("boom");
                                          }),
               std::runtime_error);
  EXPECT_FALSE(d.slot->poisoned);
  EXPECT_TRUE(sync_engine_active(*d.slot));
}

TEST(SyncSlot, BlobStoreContextCopiesContainerAndKey) {
  SyncDevice d;
  const auto container = d.make_container();
  EXPECT_FALSE(get_blob_store_context(*d.slot)) << "empty slot";

  ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key()));
  auto ctx = get_blob_store_context(*d.slot);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->container_dir, container);
  EXPECT_EQ(ctx->content_key, key().content_key);

  d.slot->poisoned = true;
  EXPECT_FALSE(get_blob_store_context(*d.slot)) << "poisoned slot";

  // An engine opened without a key state (compressed mode) hands out nothing.
  state::SyncEngineSlot plain;
  plain.engine = SyncEngine::open(d.paths.db_path, container, d.paths.stage_dir, std::nullopt).value();
  EXPECT_FALSE(get_blob_store_context(plain));
}

TEST(SyncSlot, EventNamesAreChecked) {
  SyncDevice d;
  EXPECT_TRUE(emit_ui_event(*d.app, "sync-locked"));
  EXPECT_TRUE(emit_ui_event(*d.app, "skills-changed"));
  EXPECT_TRUE(emit_text_event(*d.app, "sync-error", "a \"quoted\" cause"));
  EXPECT_TRUE(emit_number_event(*d.app, "sync-merged", 12));
  EXPECT_EQ(d.events->take(), (Events{{"sync-locked", "null"},
                                      {"skills-changed", "null"},
                                      {"sync-error", R"("a \"quoted\" cause")"},
                                      {"sync-merged", "12"}}));
  for (const char* bad : {"sync locked", "sync.locked", ""}) {
    auto r = emit_ui_event(*d.app, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find(std::string("`") + bad + "`"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(emit_text_event(*d.app, "sync error", "x"));
  EXPECT_TRUE(d.events->take().empty());
}

}  // namespace
}  // namespace qm::sync

namespace qm::sync {
namespace {

TEST(SyncSlot, SkillBlobsOpenWithTheSyncBlobFormat) {
  const auto& k = key();
  const std::string text = "# A skill\n";
  const std::string hash = sc::content_hash(text);
  auto blob = sc::encrypt_blob_file(k.content_key, hash, qm::crypto::as_bytes(text)).value();
  const std::string bytes(blob.begin(), blob.end());

  auto ctx = skill_blob_context(BlobStoreContext{"/container", k.content_key});
  ASSERT_TRUE(ctx.opener);
  EXPECT_EQ(ctx.opener->open(k.content_key, hash, bytes).value(), text);
  // Another group's key, and a damaged blob, are refused, never handed on as content.
  EXPECT_FALSE(ctx.opener->open(test_key_state("another group").content_key, hash, bytes));
  std::string damaged = bytes;
  damaged[damaged.size() / 2] ^= 1;
  EXPECT_FALSE(ctx.opener->open(k.content_key, hash, damaged));
}

}  // namespace
}  // namespace qm::sync
