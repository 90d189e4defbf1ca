#include "src/llm/capabilities.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_core/fake_provider.h"
#include "tests/llm/support.h"
#include "tests/support/build_paths.h"
#include "tests/support/deep_json.h"

namespace qm::llm {
namespace {

using namespace qm::llm::testing;
namespace fs = std::filesystem;
using providers::testing::FakeProvider;
using providers::testing::Reply;

constexpr auto none = std::nullopt;

Reply json_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.pieces = {std::move(body)};
  return r;
}

ModelCapabilities caps(std::optional<bool> tools, std::optional<bool> vision, std::optional<bool> image_gen,
                       std::optional<bool> reasoning, std::optional<std::int64_t> context,
                       std::optional<std::int64_t> output) {
  return {tools, vision, image_gen, reasoning, context, output};
}

ModelCapabilities only(const CapabilityIndex& index, const std::string& provider, const std::string& model) {
  auto it = index.entries.find(CapabilityKey{provider, model});
  if (it == index.entries.end()) ADD_FAILURE() << "no entry " << provider << "/" << model;
  return it == index.entries.end() ? ModelCapabilities{} : it->second;
}

std::string one_model(const std::string& model_json) {
  return R"({"p": {"name": "P", "models": {"m": )" + model_json + "}}}";
}

TEST(CapabilityCatalog, ModelEntriesBecomeCapabilities) {
  struct Case {
    std::string model;
    ModelCapabilities want;
  };
  const std::vector<Case> cases = {
      {R"({})", caps(none, none, none, none, none, none)},
      {R"({"modalities": {"input": ["text"], "output": ["text"]}})", caps(none, false, false, none, none, none)},
      {R"({"modalities": {"input": ["text", "video"]}})", caps(none, true, false, none, none, none)},
      {R"({"modalities": {"input": ["image"], "output": ["text", "image"]}})", caps(none, true, true, none, none, none)},
      {R"({"modalities": {"input": ["Image"], "output": ["audio"]}})", caps(none, false, false, none, none, none)},
      {R"({"modalities": {"output": ["image"]}})", caps(none, false, true, none, none, none)},
      {R"({"limit": {"context": 0}})", caps(none, none, none, none, 0, none)},
      {R"({"limit": {"context": -1, "output": 8192}})", caps(none, none, none, none, -1, 8192)},
      {R"({"tool_call": null, "reasoning": true, "cost": {"input": 3}, "extra": [1, {"a": null}]})",
       caps(none, none, none, true, none, none)},
      {R"({"tool_call": false, "last_updated": null, "limit": null, "modalities": null})",
       caps(false, none, none, none, none, none)},
      {R"([true, null, null, [1000, 200]])", caps(true, none, none, none, 1000, 200)},
      {R"([false, true, [["image"]]])", caps(false, true, false, true, none, none)},
  };
  for (const auto& c : cases) {
    auto index = parse_capabilities_catalog(one_model(c.model));
    ASSERT_TRUE(index) << c.model << ": " << index.error();
    EXPECT_EQ(only(*index, "p", "m"), c.want) << c.model;
  }
}

TEST(CapabilityCatalog, MalformedCatalogueFailsWhole) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {one_model(R"({"modalities": {"input": null}})"), "invalid type: null"},
      {one_model(R"({"limit": {"context": 200000.0}})"), "invalid type: floating point"},
      {one_model(R"({"limit": {"context": 9223372036854775808}})"), "expected i64"},
      {one_model(R"({"tool_call": "yes"})"), "expected a boolean"},
      {one_model(R"({"tool_call": true, "tool_call": false})"), "duplicate field `tool_call`"},
      {one_model(R"({"limit": [1000]})"), "expected struct RawLimit with 2 elements"},
      {one_model(R"([true, null, null, null, null, 7])"), "trailing characters"},
      {one_model(R"("text")"), "expected struct RawModel"},
      {R"({"p": []})", "expected struct RawProvider"},
      {R"({"p": {"models": [1]}})", "expected a map"},
      {R"({"p": {"models": {}}} x)", "trailing characters"},
      {R"([])", "expected a map"},
      {R"(<html>Bad Gateway</html>)", "line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto index = parse_capabilities_catalog(c.text);
    ASSERT_FALSE(index) << c.text;
    EXPECT_NE(index.error().find(c.error_part), std::string::npos) << c.text << " -> " << index.error();
  }
}

TEST(CapabilityCatalog, LaterKeysWinAndTheNewestDateIsKept) {
  auto index = parse_capabilities_catalog(R"({
    "a": {"models": {"x": {"tool_call": true}}},
    "b": {"models": null, "name": "no models"},
    "c": {"env": ["KEY"]},
    "a": {"models": {"y": {"last_updated": "2025-01"}, "y": {"tool_call": false, "last_updated": "2025-01-05"},
                     "z": {"last_updated": "2024-12-01"}}}
  })");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->entries.size(), 2u);  // the first "a" is replaced whole
  EXPECT_EQ(only(*index, "a", "y").supports_tool_use, false);
  EXPECT_EQ(index->last_updated, "2025-01-05");

  auto dated = parse_capabilities_catalog(R"({"p": {"models": {"a": {"last_updated": "2024-12-01"},
      "b": {"last_updated": "2025-01-15"}, "c": {"last_updated": "2025-01"}}}})");
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->last_updated, "2025-01-15");

  auto empty = parse_capabilities_catalog("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->last_updated, std::nullopt);
}

// The same outcome from the catalogue reader as from the full reader alone: the same index, or
// the same error.
void expect_agreement(std::string_view text) {
  const auto got = parse_capabilities_catalog(text);
  const auto want = parse_capabilities_catalog_fully(text);
  ASSERT_EQ(got.has_value(), want.has_value()) << text << " -> " << (got ? want.error() : got.error());
  if (!want) {
    EXPECT_EQ(got.error(), want.error()) << text;
    return;
  }
  EXPECT_EQ(got->last_updated, want->last_updated) << text;
  ASSERT_EQ(got->entries.size(), want->entries.size()) << text;
  for (const auto& [key, value] : want->entries) {
    auto it = got->entries.find(key);
    ASSERT_NE(it, got->entries.end()) << text << ": no " << key.provider_id << "/" << key.model_id;
    EXPECT_EQ(it->second, value) << text << ": " << key.provider_id << "/" << key.model_id;
  }
}

TEST(CapabilityCatalog, EveryTextReadsAsTheFullReaderReadsIt) {
  const std::vector<std::string> texts = {
      // What the published catalogue holds, and what its skipped fields may hold.
      R"( { "p" : { "id" : "p", "models" : { "m" : { "tool_call" : true , "limit" : { "context" : 128000 ,)"
      R"( "output" : -1 } , "modalities" : { "input" : [ "text" , "image" ] , "output" : [ ] } } } } } )",
      "{\"p\u00e9\": {\"models\": {\"mod\u00e8le-\U0001F600\": {\"reasoning\": false, \"last_updated\": \"2025-\u00e9\"}}}}",
      R"({"p": {"models": {"m": {"cost": {"input": 1.5e3, "output": -0.25E-2, "cache": [0, -0, 1e+2]},)"
      R"( "name": "quote \" slash \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00", "x": [[[]], {}, true, false, null]}}}})",
      R"({"p": {"models": {"m": {"extra": {"k": 1, "k": 2, "t\u006fol_call": 3}}}}, "q": {"models": null}})",
      R"({"p": {"models": {"a": {"last_updated": "2025-01-02"}, "b": {"last_updated": "2025-01-10"},)"
      R"( "c": {"last_updated": null}}}, "q": {"models": {"a": {"limit": {"output": 9223372036854775807}}}}})",
      R"({"p": {"models": {"m": {"modalities": null, "limit": null, "tool_call": null}}}, "e": {}})",
      // What the full reader decides alone: other forms, repeats, escapes where a text is kept.
      R"({"p": {"models": {"m": [true, null, null, [1000, 200]]}}})",
      R"({"p": {"models": {"m": {}, "m": {"tool_call": true}}}})",
      R"({"p": {"models": {"m": {}}}, "p": {"models": {"n": {}}}})",
      R"({"p": {"models": {"m": {"t\u006fol_call": false, "tool_call": true}}}})",
      R"({"p": {"models": {"m\u00e9": {"last_updated": "2025\u002d01"}}}})",
      R"({"p": {"models": {"m": {"limit": {"context": -0}}}}})",
      // Faults, in skipped values too.
      R"({"p": {"models": {"m": {"tool_call": 1}}}})",
      R"({"p": {"models": {"m": {"limit": {"context": 1e3}}}}})",
      R"({"p": {"models": {"m": {"limit": {"context": 9223372036854775808}}}}})",
      R"({"p": {"models": {"m": {"modalities": {"input": null}}}}})",
      R"({"p": {"models": {"m": {"cost": 01}}}})",
      R"({"p": {"models": {"m": {"cost": 1.}}}})",
      R"({"p": {"models": {"m": {"cost": 1e400}}}})",
      R"({"p": {"models": {"m": {"cost": [1, 2,]}}}})",
      R"({"p": {"models": {"m": {"name": "\ud83d"}}}})",
      R"({"p": {"models": {"m": {"name": "\udc00x"}}}})",
      R"({"p": {"models": {"m": {"name": "\x"}}}})",
      "{\"p\": {\"models\": {\"m\": {\"name\": \"tab\there\"}}}}",
      "{\"p\": {\"models\": {\"m\": {\"name\": \"\xC0\xAF\"}}}}",
      "{\"p\": {\"models\": {\"m\": {\"name\": \"\xED\xA0\x80\"}}}}",
      "{\"p\": {\"models\": {\"m\": {\"name\": \"\xF4\x90\x80\x80\"}}}}",
      "{\"p\": {\"models\": {\"m\": {\"name\": \"\xE2\x82\"}}}}",
      R"({"p": {"models": {"m": {}}}} {})",
      R"({"p": {"models": {"m": {}}} /* note */})",
      R"({"p": {"models": {"m": {"x": )" + std::string(200, '[') + std::string(200, ']') + "}}}}",
      "",
      "{",
  };
  for (const auto& text : texts) expect_agreement(text);
}

TEST(BundledCatalogue, ReadsAsTheFullReaderReadsIt) {
  std::ifstream in(qm::test::binary_dir() / "resources" / "models_dev.json", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  expect_agreement(text);
}

TEST(CapabilityCatalog, RecordsServeTheirFixedJsonForms) {
  EXPECT_EQ(caps(true, none, false, none, 128000, none).to_json().dump(),
            R"({"supports_tool_use":true,"supports_vision":null,"supports_image_generation":false,)"
            R"("supports_reasoning":null,"max_context_length":128000,"max_output_length":null})");
  EXPECT_EQ(capabilities_cache_info(*new_capabilities_cache()).to_json().dump(),
            R"({"entry_count":0,"last_updated":null,"source":"none"})");
}

// Each key that a lookup may try holds a record whose context length marks it.
std::shared_ptr<CapabilitiesCache> marked_cache(const std::vector<std::pair<std::string, std::string>>& keys) {
  CapabilityIndex index;
  std::int64_t mark = 1;
  for (const auto& [p, m] : keys) index.entries.insert_or_assign(CapabilityKey{p, m}, caps(none, none, none, none, mark++, none));
  auto cache = new_capabilities_cache();
  install_capability_index(*cache, std::move(index), CapabilitySource::Bundled);
  return cache;
}

TEST(CapabilityLookup, TriesTheKeyPairsInOrder) {
  struct Case {
    std::string provider_type;
    std::string model_id;
    std::vector<std::pair<std::string, std::string>> tried;  // in the order the lookup tries them
  };
  const std::vector<Case> cases = {
      {"custom_openai", "gpt-4o", {{"openai", "gpt-4o"}}},
      {"custom_anthropic", "claude-x", {{"anthropic", "claude-x"}}},
      {"gemini", "gemini-2.0-flash", {{"google", "gemini-2.0-flash"}}},
      {"Gemini", "gemini-2.0-flash", {{"Gemini", "gemini-2.0-flash"}}},
      {"openrouter", "anthropic/claude-haiku-4-5",
       {{"openrouter", "anthropic/claude-haiku-4-5"}, {"anthropic", "claude-haiku-4-5"},
        {"anthropic", "anthropic/claude-haiku-4-5"}}},
      {"ollama", "gemini/gemini-2.0-flash",
       {{"ollama", "gemini/gemini-2.0-flash"}, {"google", "gemini-2.0-flash"}, {"google", "gemini/gemini-2.0-flash"}}},
      {"openai", "a/b/c", {{"openai", "a/b/c"}, {"a", "b/c"}, {"a", "a/b/c"}}},
      {"openai", "/gpt-4o", {{"openai", "/gpt-4o"}, {"", "gpt-4o"}, {"", "/gpt-4o"}}},
      {"openai", "gpt-4o/", {{"openai", "gpt-4o/"}, {"gpt-4o", ""}, {"gpt-4o", "gpt-4o/"}}},
  };
  for (const auto& c : cases) {
    // With all candidate keys present the first wins; dropping the winner each time shows the next.
    for (std::size_t first = 0; first < c.tried.size(); ++first) {
      std::vector<std::pair<std::string, std::string>> keys(c.tried.begin() + first, c.tried.end());
      auto cache = marked_cache(keys);
      EXPECT_EQ(lookup_model_capabilities(*cache, c.provider_type, c.model_id).max_context_length, 1)
          << c.provider_type << " " << c.model_id << " expected key " << first;
    }
  }
}

TEST(CapabilityLookup, FallsBackToAnyProviderThenToNothing) {
  auto cache = marked_cache({{"deepinfra", "qwen-3"}, {"openai", "Qwen-3"}});
  EXPECT_EQ(lookup_model_capabilities(*cache, "groq", "qwen-3").max_context_length, 1);
  EXPECT_EQ(lookup_model_capabilities(*cache, "groq", "qwen-4"), ModelCapabilities{});
  EXPECT_EQ(lookup_model_capabilities(*new_capabilities_cache(), "openai", "gpt-4o"), ModelCapabilities{});
}

class CapabilitySnapshot : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path persisted = dir.path() / "data" / "models_dev.json";
  fs::path bundled = dir.path() / "resources" / "models_dev.json";
  const std::string catalogue = R"({"anthropic": {"models": {"claude-x": {"tool_call": true, "last_updated": "2025-02-19"},
      "claude-y": {"tool_call": false}}}})";
};

TEST_F(CapabilitySnapshot, PersistedEmptyCatalogueWinsOverBundled) {
  write_file(persisted, "{}");
  write_file(bundled, catalogue);
  LogCapture log;
  auto cache = load_startup_capabilities(persisted, bundled);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{0, none, CapabilitySource::ModelsDev}));
  EXPECT_EQ(lookup_model_capabilities(*cache, "anthropic", "claude-x"), ModelCapabilities{});
  EXPECT_EQ(log.count("Loaded 0 model capability entries from " + persisted.string()), 1u);
  EXPECT_EQ(log.count("Using persisted model capabilities snapshot at " + persisted.string()), 1u);
  EXPECT_EQ(log.count(bundled.string()), 0u);
}

TEST_F(CapabilitySnapshot, BrokenPersistedFallsBackToBundled) {
  write_file(persisted, R"({"anthropic": {"models": )");
  write_file(bundled, catalogue);
  LogCapture log;
  auto cache = load_startup_capabilities(persisted, bundled);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{2, "2025-02-19", CapabilitySource::Bundled}));
  EXPECT_EQ(lookup_model_capabilities(*cache, "custom_anthropic", "claude-x").supports_tool_use, true);
  EXPECT_EQ(log.count("Persisted model capabilities unusable (" + persisted.string() + ": "), 1u);
  EXPECT_EQ(log.count("falling back to bundled " + bundled.string()), 1u);
  EXPECT_EQ(log.count("Loaded 2 model capability entries from " + bundled.string()), 1u);
}

TEST_F(CapabilitySnapshot, NoFilesGiveAnEmptyCacheAndTwoWarnings) {
  LogCapture log;
  auto cache = load_startup_capabilities(persisted, bundled);
  ASSERT_TRUE(cache);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{0, none, CapabilitySource::None}));
  EXPECT_EQ(log.count("Persisted model capabilities unusable"), 1u);
  EXPECT_EQ(log.count("No usable model capabilities snapshot ("), 1u);
  EXPECT_EQ(log.count("Using empty cache."), 1u);
  EXPECT_FALSE(load_capabilities_snapshot(persisted, bundled));
}

TEST_F(CapabilitySnapshot, RefreshReplacesFileAndCacheOnlyWithAGoodCatalogue) {
  write_file(persisted, catalogue);
  auto cache = load_startup_capabilities(persisted, bundled);
  const auto before = capabilities_cache_info(*cache);
  FakeProvider server;
  const std::string url = server.base_url() + "/api.json";

  struct Bad {
    int status;
    std::string body;
    std::string error_part;
  };
  const std::vector<Bad> bad = {
      {500, R"({"openai": {"models": {"gpt-4o": {"tool_call": true}}}})", "HTTP status 500"},
      {200, "<html>upstream error</html>", "line 1 column 1"},
      {200, R"({"openai": {"models": {"gpt-4o": {"tool_call": "yes"}}}})", "expected a boolean"},
      {200, R"({"openai": {"models": {"gpt-4o": {}}})", "line 1"},
      {200, R"({"openai": {"models": {"gpt-4o": {"tool_call": true, "x": )" + test::nested_arrays(test::kHostileDepth) + "}}}}",
       "recursion limit exceeded at line 1 column 182"},
  };
  for (const auto& b : bad) {
    server.reply(json_reply(b.status, b.body));
    auto r = refresh_capabilities_from_url(*cache, url, persisted);
    ASSERT_FALSE(r) << b.body;
    EXPECT_NE(r.error().find(b.error_part), std::string::npos) << r.error();
    EXPECT_EQ(read_file(persisted), catalogue);
    EXPECT_EQ(capabilities_cache_info(*cache), before);
    EXPECT_EQ(lookup_model_capabilities(*cache, "openai", "gpt-4o"), ModelCapabilities{});
  }

  const std::string fresh = R"({"openai": {"models": {"gpt-4o": {"tool_call": true}}}})";
  server.reply(json_reply(200, fresh));
  auto r = refresh_capabilities_from_url(*cache, url, persisted);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(server.last_request().method, "GET");
  EXPECT_EQ(server.last_request().path, "/api.json");
  EXPECT_EQ(read_file(persisted), fresh);
  // The earlier date goes too: the download has none.
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{1, none, CapabilitySource::ModelsDev}));
  EXPECT_EQ(lookup_model_capabilities(*cache, "custom_openai", "gpt-4o").supports_tool_use, true);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(persisted.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left beside the snapshot";
}

// The start-up form: nothing is read until the first reader, every reader that comes meanwhile
// waits for the one read and sees its result, never the empty cache.
TEST_F(CapabilitySnapshot, DeferredLoadReadsOnceForItsFirstReaders) {
  write_file(persisted, R"({"anthropic": )");
  write_file(bundled, catalogue);
  LogCapture log;
  auto cache = defer_startup_capabilities(persisted, bundled);
  EXPECT_EQ(log.count("model capabilit"), 0u) << "nothing is read before it is needed";

  std::vector<std::optional<bool>> seen(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i)
    readers.emplace_back([&, i] { seen[i] = lookup_model_capabilities(*cache, "anthropic", "claude-x").supports_tool_use; });
  for (auto& t : readers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, true);
  EXPECT_EQ(log.count("Loaded 2 model capability entries from " + bundled.string()), 1u);
  EXPECT_EQ(log.count("Persisted model capabilities unusable"), 1u);
  finish_pending_load(*cache);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{2, "2025-02-19", CapabilitySource::Bundled}));
  EXPECT_EQ(log.count("Loaded 2 model capability entries"), 1u);
}

TEST_F(CapabilitySnapshot, RefreshBeforeTheDeferredReadIsNotUndoneByIt) {
  write_file(persisted, catalogue);
  auto cache = defer_startup_capabilities(persisted, bundled);
  FakeProvider server;
  server.reply(json_reply(200, R"({"openai": {"models": {"gpt-4o": {"tool_call": true}}}})"));
  auto r = refresh_capabilities_from_url(*cache, server.base_url() + "/api.json", persisted);
  ASSERT_TRUE(r) << r.error();
  finish_pending_load(*cache);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{1, none, CapabilitySource::ModelsDev}));
  EXPECT_EQ(lookup_model_capabilities(*cache, "anthropic", "claude-x"), ModelCapabilities{});
  EXPECT_EQ(lookup_model_capabilities(*cache, "openai", "gpt-4o").supports_tool_use, true);
}

TEST_F(CapabilitySnapshot, RefreshIntoAFolderThatCannotBeWrittenKeepsTheCache) {
  auto cache = new_capabilities_cache();
  write_file(dir.path() / "blocker", "a file where a folder should be");
  FakeProvider server;
  server.reply(json_reply(200, catalogue));
  auto r = refresh_capabilities_from_url(*cache, server.base_url() + "/api.json",
                                         dir.path() / "blocker" / "models_dev.json");
  EXPECT_FALSE(r);
  EXPECT_EQ(capabilities_cache_info(*cache), (CapabilitiesCacheInfo{0, none, CapabilitySource::None}));
}

TEST(BundledCatalogue, IsGeneratedBesideTheProgramAndLoads) {
  const fs::path bundled = qm::test::binary_dir() / "resources" / "models_dev.json";
  auto cache = load_catalog_file(bundled, CapabilitySource::Bundled);
  ASSERT_TRUE(cache) << cache.error();
  const auto info = capabilities_cache_info(**cache);
  EXPECT_GT(info.entry_count, 100u);
  EXPECT_TRUE(info.last_updated.has_value());
  const auto sonnet = lookup_model_capabilities(**cache, "anthropic", "claude-3-7-sonnet-20250219");
  EXPECT_EQ(sonnet.supports_tool_use, true);
  EXPECT_EQ(sonnet.supports_vision, true);
  EXPECT_GT(sonnet.max_context_length.value_or(0), 0);
}

}  // namespace
}  // namespace qm::llm
