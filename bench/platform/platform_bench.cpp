/*
 * Times AES-256-GCM sealing and opening, then the reading of a large chat request from JSON into
 * typed records. Each request struct has a static `read_json` that pulls its fields from a
 * `json::Record`; ChatRequest nests Message and Parameters, and Message nests Attachment. Three
 * benchmarks start from the same `make_request` text and measure text to records, text to a plain
 * tree, and tree to records, so their times can be set side by side. Inputs are built before the
 * timed loops.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/random.h"
#include "platform/json/strict.h"

namespace {

using namespace qm;

void BM_AesGcmSeal(benchmark::State& state) {
  // AES-256 takes a 32-byte key. Key and plaintext are drawn once, so random generation stays out
  // of the timing.
  auto key = crypto::random_bytes(32);
  auto plain = crypto::random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = crypto::aes256gcm_seal(key, plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(1 << 10)->Arg(1 << 20);

void BM_AesGcmOpen(benchmark::State& state) {
  auto key = crypto::random_bytes(32);
  auto plain = crypto::random_bytes(static_cast<std::size_t>(state.range(0)));
  auto sealed = crypto::aes256gcm_seal(key, plain).value();
  for (auto _ : state) {
    auto opened = crypto::aes256gcm_open(key, sealed);
    // A failed open marks the run as an error, so the speed of a rejection is not reported as
    // decryption speed.
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmOpen)->Arg(1 << 10)->Arg(1 << 20);

// A chat request as the interface sends it: a conversation's messages with attachments and
// sampling parameters.
struct Attachment {
  std::string name;
  std::string mime_type;
  std::optional<std::string> content;
  static constexpr std::string_view json_name = "Attachment";
  static Attachment read_json(json::Record& r) {
    // The braces fill the members by position, so this order must follow the declaration; two
    // swapped strings would still compile.
    return {r.req<std::string>("name"), r.req<std::string>("mimeType"), r.opt<std::string>("content")};
  }
};

struct Message {
  std::string id;
  std::string role;
  std::string content;
  std::vector<Attachment> attachments;
  std::optional<std::int64_t> tokens;
  static constexpr std::string_view json_name = "Message";
  static Message read_json(json::Record& r) {
    Message m;
    m.id = r.req<std::string>("id");
    m.role = r.req<std::string>("role");
    m.content = r.req<std::string>("content");
    // The key may be absent, as it is in 56 of every 64 generated messages.
    m.attachments = r.or_default<std::vector<Attachment>>("attachments");
    m.tokens = r.opt<std::int64_t>("tokens");
    return m;
  }
};

struct Parameters {
  std::optional<double> temperature, top_p;
  std::optional<std::int64_t> max_tokens;
  static constexpr std::string_view json_name = "Parameters";
  static Parameters read_json(json::Record& r) {
    return {r.opt<double>("temperature"), r.opt<double>("top_p"), r.opt<std::int64_t>("max_tokens")};
  }
};

struct ChatRequest {
  std::string conversation_id;
  std::string model_id;
  std::vector<Message> messages;
  std::optional<Parameters> parameters;
  bool stream = true;
  static constexpr std::string_view json_name = "ChatRequest";
  static ChatRequest read_json(json::Record& r) {
    ChatRequest c;
    c.conversation_id = r.req<std::string>("conversationId");
    c.model_id = r.req<std::string>("modelId");
    c.messages = r.req<std::vector<Message>>("messages");
    c.parameters = r.opt<Parameters>("parameters");
    // A request without `stream` reads as true, matching the member's initialiser; change both
    // together.
    c.stream = r.or_default<bool>("stream", true);
    return c;
  }
};

// Adds messages in batches of 64 until the dumped text reaches `target` bytes, so the result can
// run over by up to one batch. Nothing in it is random: equal targets give equal bodies.
std::string make_request(std::size_t target) {
  json::OrderedJson j;
  j["conversationId"] = "0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b";
  j["modelId"] = "model-large";
  j["parameters"] = {{"temperature", 0.7}, {"top_p", 0.95}, {"max_tokens", 4096}};
  j["stream"] = true;
  // Set explicitly so that a target the header alone already meets still yields a `messages` list.
  j["messages"] = json::OrderedJson::array();
  // The quotes, tab and newline must be escaped in JSON, and the last words hold multi-byte
  // characters, so parsing cannot just copy plain ASCII.
  std::string text =
      "The quick brown fox jumps over the lazy dog; \"quoted\" text, a tab\tand a line\nwith "
      "caf\u00e9 and \u4e2d\u6587 in it. ";
  for (std::size_t i = 0; json::dump(j).size() < target; ++i) {
    for (int k = 0; k < 64; ++k) {
      json::OrderedJson m;
      // Ids run on across batches: i = 2, k = 5 gives msg-133, an assistant message with 125
      // tokens.
      m["id"] = "msg-" + std::to_string(i * 64 + static_cast<std::size_t>(k));
      m["role"] = k % 2 ? "assistant" : "user";
      std::string content;
      for (int r = 0; r < 4; ++r) content += text;
      m["content"] = content;
      m["tokens"] = 120 + k;
      if (k % 8 == 0)
        m["attachments"] = {{{"name", "notes.txt"}, {"mimeType", "text/plain"}, {"content", text}}};
      j["messages"].push_back(m);
    }
  }
  return json::dump(j);
}

void BM_StrictReadRequest(benchmark::State& state) {
  std::string body = make_request(1 << 20);
  for (auto _ : state) {
    auto req = json::read_text<ChatRequest>(body);
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  // The real size, since the body ends somewhat above the 1 MiB asked for.
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_StrictReadRequest)->Unit(benchmark::kMillisecond);

// Reference point: the plain library parse into a tree, with no record reading.
void BM_PlainParseRequest(benchmark::State& state) {
  std::string body = make_request(1 << 20);
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_PlainParseRequest)->Unit(benchmark::kMillisecond);

// Arguments already parsed into a tree (the IPC path): record reading alone.
void BM_StrictReadParsedArguments(benchmark::State& state) {
  auto tree = nlohmann::json::parse(make_request(1 << 20));
  for (auto _ : state) {
    auto req = json::read<ChatRequest>(tree);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_StrictReadParsedArguments)->Unit(benchmark::kMillisecond);

}  // namespace
