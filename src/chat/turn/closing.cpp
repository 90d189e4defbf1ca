#include "src/chat/turn/closing.h"

#include <cstring>
#include <utility>

#include "platform/secrets/registry.h"
#include "platform/text/utf8_lossy.h"

namespace qm::chat {
namespace {

// From this length of the saved reply's text on, its event's text is sized up front: room for
// the message's other members, the escapes of its text, and the frame around it where the
// event goes out (which then wraps the text in place).
constexpr std::size_t kLongContent = 64 * 1024;
constexpr std::size_t kPayloadRoom = 4096;

// Stands in for a long content while the rest of the payload is written. Its written form
// holds escapes that no content's written form has unescaped, so it is found only where it
// stands.
constexpr std::string_view kContentStandIn = "\x01qm\x02saved reply\x03";
constexpr std::string_view kContentStandInWritten = "\"\\u0001qm\\u0002saved reply\\u0003\"";

std::string dump(const nlohmann::json& payload, std::size_t room) {
  std::string out;
  out.reserve(room);
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
  writer.dump(payload, false, false, 0);
  return out;
}

// The escape of one byte as the JSON writer writes it (ensure_ascii off): two-character forms
// for the quote, the backslash and \b \f \n \r \t, \u00xx for the other control characters;
// empty for a byte written as it is.
std::string_view escape_of(unsigned char c, char (&buf)[7]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (c >= 0x20) return {};
      static constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(buf, "\\u00", 4);
      buf[4] = kHex[c >> 4];
      buf[5] = kHex[c & 0xf];
      return std::string_view(buf, 6);
  }
}

// `content` becomes `head`, the content as a JSON string, and `tail`, written in its own
// buffer from the back, so that the text and its written form are never held twice. The
// buffer grows in place when it has the room (the saved reply is read into one with room for
// its escapes and the payload around it); otherwise it is moved once.
void write_around_in_place(std::string& content, std::string_view head, std::string_view tail) {
  char buf[7];
  std::size_t escaped = 2;  // the quotes
  for (unsigned char c : content) {
    const std::string_view e = escape_of(c, buf);
    escaped += e.empty() ? 1 : e.size();
  }
  const std::size_t n = content.size();
  const std::size_t total = head.size() + escaped + tail.size();
  content.resize(total);
  char* out = content.data();
  std::size_t w = head.size() + escaped - 1;  // where the closing quote goes
  out[w] = '"';
  // Written from the back: the write position stays at or after the read position, so no
  // byte is overwritten before it is read.
  for (std::size_t i = n; i-- > 0;) {
    const auto c = static_cast<unsigned char>(out[i]);
    const std::string_view e = escape_of(c, buf);
    if (e.empty()) {
      out[--w] = static_cast<char>(c);
    } else {
      w -= e.size();
      std::memcpy(out + w, e.data(), e.size());
    }
  }
  out[--w] = '"';
  std::memcpy(out, head.data(), head.size());
  std::memcpy(out + head.size() + escaped, tail.data(), tail.size());
}

// The JSON text of `payload`, exactly as dump() writes it. A long saved reply's content is
// taken out of the value and its written form made in the content's own buffer around the
// rest of the payload: a reply-long text is otherwise held as the value and again as its text.
std::string dump_with_room(nlohmann::json& payload) {
  std::string* content = nullptr;
  if (auto m = payload.find("message"); m != payload.end() && m->is_object())
    if (auto c = m->find("content"); c != m->end() && c->is_string()) content = &c->get_ref<std::string&>();
  // Text that is not UTF-8 is the writer's to refuse, as it does for any payload.
  if (!content || content->size() < kLongContent || !text::is_valid_utf8(*content)) return dump(payload, 0);
  std::string text = std::move(*content);
  *content = kContentStandIn;
  const std::string rest = dump(payload, kPayloadRoom);
  const std::size_t at = rest.find(kContentStandInWritten);
  if (at == std::string::npos || rest.find(kContentStandInWritten, at + 1) != std::string::npos) {
    *content = std::move(text);
    return dump(payload, content->size() + content->size() / 8 + kPayloadRoom);
  }
  write_around_in_place(text, std::string_view(rest).substr(0, at),
                        std::string_view(rest).substr(at + kContentStandInWritten.size()));
  return text;
}

}  // namespace

TurnClosing::TurnClosing(EventSink sink, std::string conversation_id,
                         std::shared_ptr<state::GenerationEntry> generation)
    : sink_(std::move(sink)), conversation_id_(std::move(conversation_id)), generation_(std::move(generation)) {}

TurnClosing::~TurnClosing() { close(); }

void TurnClosing::add_secret(std::string secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mu_);
  secrets_.push_back(std::move(secret));
}

void TurnClosing::complete(nlohmann::json payload) {
  std::lock_guard lock(mu_);
  if (event_ || closed_) return;
  payload["conversation_id"] = conversation_id_;
  event_.emplace("chat-complete", std::move(payload));
}

void TurnClosing::fail(std::string error) {
  std::lock_guard lock(mu_);
  if (event_ || closed_) return;
  event_.emplace("chat-error", nlohmann::json{{"conversation_id", conversation_id_}, {"error", std::move(error)}});
}

bool TurnClosing::recorded() const {
  std::lock_guard lock(mu_);
  return event_.has_value();
}

void TurnClosing::close() {
  std::pair<std::string, nlohmann::json> event;
  std::vector<std::string> secrets;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (event_) event = std::move(*event_);
    else event = {"chat-error", nlohmann::json{{"conversation_id", conversation_id_}, {"error", kTurnEndedWithoutAnswer}}};
    secrets = secrets_;
  }
  // Error texts may quote a provider that echoed the key.
  std::optional<std::string> failure;
  try {
    if (auto it = event.second.find("error"); it != event.second.end() && it->is_string()) {
      std::vector<std::string_view> keys(secrets.begin(), secrets.end());
      *it = qm::log::redact_secrets(it->get_ref<const std::string&>(), keys);
      if (event.first == "chat-error") failure = it->get<std::string>();
    }
  } catch (...) {
    failure.reset();
  }
  // A saved reply that ended on an error keeps it for a page that opens the chat later.
  if (generation_ && event.first == "chat-complete") {
    try {
      auto e = event.second.find("error");
      auto m = event.second.find("message");
      if (e != event.second.end() && e->is_string() && m != event.second.end() && m->is_object()) {
        auto id = m->find("id");
        if (id != m->end() && id->is_string())
          generation_->note_reply(id->get_ref<const std::string&>(), e->get_ref<const std::string&>());
      }
    } catch (...) {
      // Kept by the pages open now only.
    }
  }
  // A failed turn's error stays with the registry as the entry goes, for a page that loses
  // this event.
  if (generation_) generation_->release(std::move(failure));
  try {
    if (sink_) {
      // The saved reply's event is as long as the reply: its JSON value is let go once its
      // text is written, before the sink frames that text.
      std::string text = dump_with_room(event.second);
      nlohmann::json().swap(event.second);
      sink_(event.first, std::move(text));
    }
  } catch (...) {
    // Delivery is never relied on.
  }
}

}  // namespace qm::chat
