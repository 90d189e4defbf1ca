// The recorded answers and streams of every dialect, mutated at random from a fixed seed:
// members get another type or go missing, numbers too large for any integer or double go in,
// frames and whole bodies are cut short. Whatever arrives, reading it never throws: a stream
// yields usable items or the dialect's errors, nothing after its final item, and ends; a
// whole answer is a response or an error.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>

#include "agent-core/providers/wire.h"
#include "tests/agent_core/dialect_cases.h"

namespace qm::providers::testing {
namespace {

using Rng = std::mt19937_64;

constexpr std::uint64_t kSeed = 20261217;
constexpr int kStreamCases = 400;  // per dialect
constexpr int kAnswerCases = 250;  // per dialect

std::size_t pick(Rng& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

// Hands the body on in chunks of random size, as a socket would.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string body, Rng& rng) : body_(std::move(body)), rng_(rng) {}
  std::expected<bool, CompletionError> read(std::string& out) override {
    if (pos_ >= body_.size()) return false;
    std::size_t n = std::min<std::size_t>(1 + pick(rng_, 96), body_.size() - pos_);
    out.append(body_, pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string body_;
  Rng& rng_;
  std::size_t pos_ = 0;
};

// A text the dumped form swaps for a number no JSON reader can hold exactly (or at all).
const std::string kHugeMark = "\"@huge@\"";
const std::array<std::string, 5> kHugeTexts = {"1e400", "-1e400", "123456789012345678901234567890",
                                               "18446744073709551616", "-9223372036854775809"};

Json huge_value(Rng& rng) {
  switch (pick(rng, 5)) {
    case 0: return Json(std::numeric_limits<std::uint64_t>::max());
    case 1: return Json(std::numeric_limits<std::int64_t>::min());
    case 2: return Json(1.7976931348623157e308);
    case 3: return Json(-1e308);
    default: return Json("@huge@");
  }
}

Json other_type(const Json& old, Rng& rng) {
  static const std::array<Json, 10> pool = {Json(7), Json(-1), Json(2.5), Json("x"), Json(true), Json(nullptr),
                                            Json::array(), Json::object(), Json::array({1, "a"}), Json{{"a", 1}}};
  for (;;) {
    const Json& candidate = pool[pick(rng, pool.size())];
    if (candidate.type() != old.type()) return candidate;
  }
}

void collect(Json& j, std::vector<Json*>& nodes, std::vector<std::pair<Json*, std::string>>& members) {
  nodes.push_back(&j);
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      members.emplace_back(&j, it.key());
      collect(it.value(), nodes, members);
    }
  } else if (j.is_array()) {
    for (Json& item : j) collect(item, nodes, members);
  }
}

// One change somewhere in the tree: another type, a member dropped, or a huge number.
void mutate_tree(Json& root, Rng& rng) {
  std::vector<Json*> nodes;
  std::vector<std::pair<Json*, std::string>> members;
  collect(root, nodes, members);
  std::size_t op = pick(rng, 3);
  if (op == 1 && !members.empty()) {
    auto& [object, key] = members[pick(rng, members.size())];
    object->erase(key);
    return;
  }
  Json& node = *nodes[pick(rng, nodes.size())];
  node = op == 2 ? huge_value(rng) : other_type(node, rng);
}

std::string text_of(const Json& j, Rng& rng) {
  std::string text = j.dump();
  for (std::size_t at; (at = text.find(kHugeMark)) != std::string::npos;)
    text.replace(at, kHugeMark.size(), kHugeTexts[pick(rng, kHugeTexts.size())]);
  return text;
}

// Mutates the JSON of a frame (event-stream event or JSON line), or cuts the frame short.
std::string mutate_frame(const std::string& frame, Rng& rng) {
  std::size_t open = frame.find('{'), close = frame.rfind('}');
  bool has_json = open != std::string::npos && close != std::string::npos && open < close;
  std::size_t op = pick(rng, 5);
  if (frame.empty()) return frame;
  if (!has_json || op == 0) return frame.substr(0, pick(rng, frame.size()));  // framing lost too
  std::string data = frame.substr(open, close + 1 - open);
  if (op == 1) return frame.substr(0, open) + data.substr(0, pick(rng, data.size())) + frame.substr(close + 1);
  Json j = Json::parse(data, nullptr, false);
  if (j.is_discarded()) return frame.substr(0, pick(rng, frame.size()));  // already cut by an earlier change
  for (std::size_t n = 1 + pick(rng, 3); n > 0; --n) mutate_tree(j, rng);
  return frame.substr(0, open) + text_of(j, rng) + frame.substr(close + 1);
}

// A mutation that breaks the frame carrying the dialect's end leaves the stream unfinished:
// that is reported as a cut stream.
bool dialect_error(const CompletionError& e) {
  return e.kind == CompletionError::Kind::Json || e.kind == CompletionError::Kind::Response ||
         e.kind == CompletionError::Kind::Provider || e.kind == CompletionError::Kind::Incomplete;
}

// What a caller does with an item: its JSON values must write out (valid text throughout).
std::string check_item(const StreamItem& item) {
  if (auto* t = std::get_if<TextDelta>(&item)) return t->text.empty() ? "empty text delta" : "";
  if (auto* r = std::get_if<ReasoningDelta>(&item)) return r->text.empty() ? "empty reasoning delta" : "";
  if (auto* c = std::get_if<ToolCallItem>(&item)) (void)c->call.arguments.dump();
  if (auto* f = std::get_if<FinalItem>(&item)) (void)f->raw.dump();
  return "";
}

// Reads the stream to its end; the first broken rule, or "".
std::string read_all(CompletionStream& stream) {
  bool final_seen = false;
  for (int items = 0; auto item = stream.next(); ++items) {
    if (items > 10000) return "stream does not end";
    if (final_seen) return "an item after the final item";
    if (!*item) {
      if (!dialect_error(item->error())) return "unexpected error kind: " + item->error().display();
      continue;
    }
    if (std::string broken = check_item(**item); !broken.empty()) return broken;
    final_seen = std::holds_alternative<FinalItem>(**item);
  }
  return "";
}

std::string check_answer(const CompletionResult& result) {
  if (!result) return dialect_error(result.error()) ? "" : "unexpected error kind: " + result.error().display();
  for (const AssistantContent& part : result->choice)
    if (auto* call = std::get_if<ToolCall>(&part)) (void)call->arguments.dump();
  (void)result->raw.dump();
  return "";
}

TEST(DecoderMutations, NoMutatedAnswerOrStreamThrowsOrBreaksItsShape) {
  const std::vector<DialectCase> cases = dialect_cases();
  int failures = 0;
  int runs = 0;
  auto fail = [&](const DialectCase& c, const std::string& what, const std::string& input) {
    ADD_FAILURE() << c.name << ": " << what << "\ninput:\n" << input;
    ++failures;
  };
  for (std::size_t d = 0; d < cases.size() && failures < 5; ++d) {
    const DialectCase& c = cases[d];
    Rng rng(kSeed + d);
    auto model = c.dialect();

    for (int i = 0; i < kStreamCases && failures < 5; ++i, ++runs) {
      std::vector<std::string> frames = c.frames;
      for (std::size_t n = 1 + pick(rng, 3); n > 0; --n) {
        std::string& f = frames[pick(rng, frames.size())];
        f = mutate_frame(f, rng);
      }
      std::string body;
      for (const auto& f : frames) body += f;
      if (!body.empty() && pick(rng, 8) == 0) body.resize(pick(rng, body.size()));  // the body ends early
      try {
        auto stream = model->read_stream(std::make_unique<MemorySource>(body, rng));
        if (std::string broken = read_all(*stream); !broken.empty()) fail(c, broken, body);
      } catch (const std::exception& e) {
        fail(c, std::string("exception: ") + e.what(), body);
      }
    }

    const Json recorded = Json::parse(c.answer);
    for (int i = 0; i < kAnswerCases && failures < 5; ++i, ++runs) {
      Json j = recorded;
      for (std::size_t n = 1 + pick(rng, 3); n > 0; --n) mutate_tree(j, rng);
      std::string text = text_of(j, rng);
      try {
        // As the whole answer arrives: text that no longer parses is refused before decoding.
        auto parsed = parse_json(text);
        if (!parsed) continue;
        if (std::string broken = check_answer(model->decode_answer(std::move(*parsed))); !broken.empty())
          fail(c, broken, text);
      } catch (const std::exception& e) {
        fail(c, std::string("exception: ") + e.what(), text);
      }
    }
  }
  EXPECT_EQ(runs, static_cast<int>(cases.size()) * (kStreamCases + kAnswerCases));
}

}  // namespace
}  // namespace qm::providers::testing
