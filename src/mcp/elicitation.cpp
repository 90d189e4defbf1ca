#include "src/mcp/elicitation.h"

namespace qm::mcp {
namespace {

// Keys come out sorted: the default JSON object is ordered by key.
std::string requested_payload(const std::string& request_id, const std::string& server_name,
                              const ElicitationPrompt& prompt) {
  Json payload{{"message", prompt.message}, {"request_id", request_id}, {"server_name", server_name}};
  if (prompt.mode == ElicitationPrompt::Mode::Url) {
    payload["mode"] = "url";
    payload["url"] = prompt.url;
  } else {
    payload["mode"] = "form";
    payload["schema"] = prompt.schema;
  }
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The connection's side of one question: a wait that no answer ended declines, unless the
// waiting side itself stopped.
class BrokerPending final : public PendingElicitation {
 public:
  explicit BrokerPending(rt::PendingRequest<ElicitationOutcome> request) : request_(std::move(request)) {}

  std::optional<ElicitationOutcome> wait(const CancellationToken& stop) override {
    // The asking side's token ends the wait with decline; `stop` ends it with nothing.
    if (auto got = request_.wait(stop)) return got;
    if (stop.is_cancelled()) return std::nullopt;
    return ElicitationOutcome{ElicitationOutcome::Action::Decline, Json()};
  }

 private:
  rt::PendingRequest<ElicitationOutcome> request_;
};

}  // namespace

ElicitationBroker::ElicitationBroker(EventSink emit)
    : requests_(std::move(emit), "mcp-elicitation-requested", "mcp-elicitation-resolved") {}

std::unique_ptr<PendingElicitation> ElicitationBroker::elicit(std::string server_name, ElicitationPrompt prompt,
                                                              CancellationToken cancel) {
  // The server name and the prompt are let go once they are written into the announcement.
  auto payload = [server_name = std::move(server_name), prompt = std::move(prompt)](const std::string& id) {
    return requested_payload(id, server_name, prompt);
  };
  return std::make_unique<BrokerPending>(requests_.open(std::move(payload), std::move(cancel)));
}

bool ElicitationBroker::resolve_pending_elicitation(const std::string& request_id, ElicitationOutcome outcome) {
  return requests_.resolve(request_id, std::move(outcome));
}

std::vector<std::string> ElicitationBroker::pending_requests() const {
  return requests_.pending_announcements();
}

std::size_t ElicitationBroker::pending_count() const { return requests_.pending_count(); }

}  // namespace qm::mcp
