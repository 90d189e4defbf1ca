// Reasoning merged block by block: what each piece shows, what the whole reads, and the blocks
// the provider gets back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent-core/agent/reasoning_blocks.h"

namespace qm::agent {
namespace {

// One streamed piece: a delta (text with an id), or a whole block.
struct Piece {
  // Chooses the call: add_whole() when true, add_delta() when false.
  bool whole = false;
  std::optional<std::string> id;
  std::string text;
  // Read only for whole pieces; a delta has no way to carry it into the merger.
  bool encrypted = false;
};
Piece delta(std::optional<std::string> id, std::string text) { return {false, std::move(id), std::move(text)}; }
Piece whole(std::optional<std::string> id, std::string text) { return {true, std::move(id), std::move(text)}; }
Piece sealed(std::optional<std::string> id) { return {true, std::move(id), "", true}; }

struct Case {
  const char* name;
  std::vector<Piece> pieces;
  // A piece that shows nothing still gets its separator, so "x||y" means x, then nothing, then y.
  std::string shown;                   // what the pieces showed, joined with "|"
  std::string joined;                  // joined_text()
  std::vector<std::string> block_texts;  // take(), texts in order
};

TEST(ReasoningBlocks, MergesDeltasAndWholeBlocks) {
  // In the second row the deltas have already shown "to be", so the whole block "to be sure" shows
  // only " sure". In the row after it, "final" does not start with "draft": the block's text is
  // replaced, yet nothing is shown, because the text already shown cannot be extended to match.
  const Case cases[] = {
      {"deltas of one id build one block", {delta("a", "to "), delta("a", "be")}, "to |be", "to be", {"to be"}},
      {"a whole block after its deltas shows only its rest",
       {delta("a", "to "), delta("a", "be"), whole("a", "to be sure")},
       "to |be| sure",
       "to be sure",
       {"to be sure"}},
      {"a whole block that does not continue its deltas replaces them, showing nothing more",
       {delta("a", "draft"), whole("a", "final")},
       "draft|",
       "final",
       {"final"}},
      {"a new id opens a new block", {delta("a", "one"), delta("b", "two")}, "one|two", "onetwo", {"one", "two"}},
      {"a whole block of another id stands on its own",
       {delta("a", "one"), whole("b", "two")},
       "one|two",
       "onetwo",
       {"one", "two"}},
      {"deltas after a closed block of the same id open a new one",
       {delta(std::nullopt, "x"), whole(std::nullopt, "x"), delta(std::nullopt, "y")},
       "x||y",
       "xy",
       {"x", "y"}},
      {"encrypted reasoning is kept for the provider but never shown",
       {sealed("r1"), delta("a", "plain")},
       "|plain",
       "plain",
       {"", "plain"}},
  };
  for (const auto& c : cases) {
    ReasoningBlocks blocks;
    std::string shown;
    bool first = true;
    for (const auto& p : c.pieces) {
      if (!first) shown += '|';
      first = false;
      if (p.whole) {
        providers::Reasoning r{p.id, p.text, std::nullopt, std::nullopt};
        // The value itself is not compared, only that the block shows nothing and is still
        // returned by take().
        if (p.encrypted) r.encrypted = "opaque";
        shown += blocks.add_whole(r);
      } else {
        shown += blocks.add_delta(p.id, p.text);
      }
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    // Read before take(), which empties the merger.
    EXPECT_EQ(blocks.joined_text(), c.joined) << c.name;
    std::vector<std::string> texts;
    for (const auto& b : blocks.take()) texts.push_back(b.text);
    EXPECT_EQ(texts, c.block_texts) << c.name;
    EXPECT_TRUE(blocks.empty()) << c.name << ": take() leaves nothing behind";
  }
}

// The closing block repeats text already streamed, so it shows an empty string, but it must still
// be merged: the signature arrives only with it, and a single block has to come out.
TEST(ReasoningBlocks, AWholeBlockKeepsItsSignatureForTheProvider) {
  ReasoningBlocks blocks;
  blocks.add_delta("a", "think");
  providers::Reasoning closing{"a", "think", "sig-1", std::nullopt};
  EXPECT_EQ(blocks.add_whole(closing), "");
  auto taken = blocks.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].signature, std::optional<std::string>("sig-1"));
}

}  // namespace
}  // namespace qm::agent
