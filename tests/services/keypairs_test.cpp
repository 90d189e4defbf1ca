/*
 * Checks that key pairs are generated as distinct random values and survive a trip through their
 * JSON text. Export and import are tested as inverses, including quotes, backslashes and an empty
 * key. Import is then fed tables of accepted and refused texts, where a refusal must arrive as a
 * CoreError containing the expected wording.
 */
#include "src/services/keypairs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "platform/crypto/base64.h"
#include "platform/json/strict.h"

namespace qm::services {
namespace {

TEST(KeyPairCommands, GeneratedValuesAreIndependentRandomBase64) {
  GeneratedKeyPair a = generate_keypair(), b = generate_keypair();
  std::set<std::string> values = {a.public_key, a.private_key, b.public_key, b.private_key};
  // The set merges equal strings, so four entries mean that no value repeats within a pair or
  // between the pairs.
  EXPECT_EQ(values.size(), 4u);
  for (const auto& v : values) {
    // 32 bytes are ten groups of three plus two left over, hence 11 groups of 4 characters, 44 in
    // all, the last ending in a single '='.
    EXPECT_EQ(v.size(), 44u);
    EXPECT_EQ(v.back(), '=');
    EXPECT_EQ(crypto::base64_decode(v).value().size(), 32u);
  }
  EXPECT_EQ(qm::json::dump(a.to_json()),
            "{\"public_key\":\"" + a.public_key + "\",\"private_key\":\"" + a.private_key + "\"}");
}

TEST(KeyPairCommands, ExportThenImportGivesBackExactlyThePair) {
  std::string text = export_keypair("pub\"quoted\\", "");
  EXPECT_EQ(text, R"({"public_key":"pub\"quoted\\","private_key":""})");
  GeneratedKeyPair back = import_keypair(text);
  EXPECT_EQ(back.public_key, "pub\"quoted\\");
  EXPECT_EQ(back.private_key, "");

  GeneratedKeyPair g = generate_keypair();
  GeneratedKeyPair again = import_keypair(export_keypair(g.public_key, g.private_key));
  EXPECT_EQ(again.public_key, g.public_key);
  EXPECT_EQ(again.private_key, g.private_key);
}

// Fields of an object may come in any order and unknown ones are skipped, while the array form
// goes by position, public key first.
TEST(KeyPairCommands, ImportReadsObjectsAndPairsAndRefusesEverythingElse) {
  struct Ok {
    const char* text;
    const char* pub;
    const char* priv;
  } accepted[] = {
      {R"({"public_key":"P","private_key":"Q"})", "P", "Q"},
      {R"({"private_key":"Q","comment":"saved in 2025","public_key":"P"})", "P", "Q"},
      {R"(["P","Q"])", "P", "Q"},
      {" \n{\"public_key\":\"P\",\"private_key\":\"Q\"}\n\t ", "P", "Q"},
  };
  for (const auto& c : accepted) {
    GeneratedKeyPair p = import_keypair(c.text);
    EXPECT_EQ(p.public_key, c.pub) << c.text;
    EXPECT_EQ(p.private_key, c.priv) << c.text;
  }

  // The column in the last case is that of the closing brace: the comma before it is character 36,
  // the brace 37.
  struct Bad {
    const char* text;
    const char* error_part;
  } refused[] = {
      {R"({"public_key":"P","private_key":"Q"} x)", "trailing characters"},
      {R"({"public_key":"P"})", "missing field `private_key`"},
      {R"({"public_key":"P","public_key":"R","private_key":"Q"})", "duplicate field `public_key`"},
      {R"({"public_key":1,"private_key":"Q"})", "invalid type: integer `1`, expected a string"},
      {R"("just text")", "expected struct GeneratedKeyPair"},
      {R"(42)", "expected struct GeneratedKeyPair"},
      {R"(["P"])", "invalid length 1, expected struct GeneratedKeyPair with 2 elements"},
      {R"([])", "invalid length 0, expected struct GeneratedKeyPair with 2 elements"},
      {"", "EOF"},
      {R"({"public_key":"P","private_key":"Q",})", "trailing comma at line 1 column 37"},
  };
  for (const auto& c : refused) {
    try {
      import_keypair(c.text);
      // Does not end the test, so the remaining texts are still tried after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace qm::services
