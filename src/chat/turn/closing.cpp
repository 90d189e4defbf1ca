#include "src/chat/turn/closing.h"

#include <utility>

#include "platform/log/secrets.h"

namespace qm::chat {
namespace {

// From this length of the saved reply's text on, its event's text is sized up front: room for
// the message's other members, the escapes of its text, and the frame around it where the
// event goes out (which then wraps the text in place).
constexpr std::size_t kLongContent = 64 * 1024;
constexpr std::size_t kPayloadRoom = 4096;

// The JSON text of `payload`, as dump() writes it, into one string sized up front from the
// saved message's content: written with no room to spare, a reply-long text is copied each
// time it grows and again when it is framed.
std::string dump_with_room(const nlohmann::json& payload) {
  std::size_t content = 0;
  if (auto m = payload.find("message"); m != payload.end() && m->is_object())
    if (auto c = m->find("content"); c != m->end() && c->is_string()) content = c->get_ref<const std::string&>().size();
  std::string out;
  if (content >= kLongContent) out.reserve(content + content / 8 + kPayloadRoom);
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
  writer.dump(payload, false, false, 0);
  return out;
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
  if (generation_) generation_->release();
  try {
    // Error texts may quote a provider that echoed the key.
    if (auto it = event.second.find("error"); it != event.second.end() && it->is_string()) {
      std::vector<std::string_view> keys(secrets.begin(), secrets.end());
      *it = qm::log::redact_secrets(it->get_ref<const std::string&>(), keys);
    }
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
