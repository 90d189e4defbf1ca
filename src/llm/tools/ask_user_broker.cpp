/*
 * Opens a request for the user's questions and gives the caller an object to wait on. ask() hands
 * the request broker a function that writes the JSON announcement once the request id is known.
 * The wait then ends with the outcome that resolve_pending_ask_user delivers for that id, or as
 * cancelled. The open requests live in requests_, which the answering, listing and counting
 * methods forward to.
 */
#include "src/llm/tools/ask_user_broker.h"

#include <nlohmann/json.hpp>

namespace qm::llm {
namespace {

using nlohmann::json;

// An absent text becomes JSON null, so "header" and "description" are present in the payload
// either way.
json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Keys come out sorted: nlohmann's default object is an ordered map by key.
std::string requested_payload(const std::string& request_id, const std::string& conversation_id,
                              const std::vector<AskUserQuestion>& questions,
                              const std::optional<std::string>& tool_call_id) {
  json list = json::array();
  for (const auto& q : questions) {
    json options = json::array();
    for (const auto& o : q.options)
      options.push_back(json{{"description", nullable(o.description)},
                             {"id", o.id},
                             {"label", o.label},
                             {"recommended", o.recommended}});
    list.push_back(json{{"header", nullable(q.header)},
                        {"id", q.id},
                        {"multi", q.multi},
                        {"options", std::move(options)},
                        {"question", q.question}});
  }
  json payload{{"conversation_id", conversation_id}, {"questions", std::move(list)}, {"request_id", request_id}};
  // Here absence is shown by leaving the key out, not by null as for the header and description.
  if (tool_call_id) payload["tool_call_id"] = *tool_call_id;
  // Invalid UTF-8 in a question is replaced by U+FFFD; with the default handler dump() would throw
  // and the questions could not be announced.
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The tool's side of one request: a wait that no answer ended is a cancelled request.
class PendingRequest final : public agent::tools::PendingAskUser {
 public:
  explicit PendingRequest(rt::PendingRequest<AskUserOutcome> request) : request_(std::move(request)) {}

  AskUserOutcome wait(const rt::CancellationToken& call_cancel) override {
    // Either cancellation ends the wait: the turn's (stop) or the call's (the run is dropped).
    if (auto got = request_.wait(call_cancel)) return std::move(*got);
    return AskUserOutcome{agent::tools::AskUserStatus::Cancelled, {}};
  }

 private:
  rt::PendingRequest<AskUserOutcome> request_;
};

}  // namespace

AskUserBroker::AskUserBroker(EventSink emit)
    : requests_(std::move(emit), "ask-user-requested", "ask-user-resolved") {}

std::unique_ptr<agent::tools::PendingAskUser> AskUserBroker::ask(const std::string& conversation_id,
                                                                 std::vector<AskUserQuestion> questions,
                                                                 const rt::CancellationToken& cancel,
                                                                 const std::optional<std::string>& tool_call_id) {
  // The questions are let go once they are written into the announcement.
  auto payload = [&conversation_id, &tool_call_id, questions = std::move(questions)](const std::string& id) {
    return requested_payload(id, conversation_id, questions, tool_call_id);
  };
  // The function owns the questions but only refers to conversation_id and tool_call_id, so it
  // must not be called after ask() has returned.
  return std::make_unique<PendingRequest>(requests_.open(std::move(payload), cancel));
}

bool AskUserBroker::resolve_pending_ask_user(const std::string& request_id, AskUserOutcome outcome) {
  return requests_.resolve(request_id, std::move(outcome));
}

std::vector<std::string> AskUserBroker::pending_requests() const { return requests_.pending_announcements(); }

std::size_t AskUserBroker::pending_count() const { return requests_.pending_count(); }

}  // namespace qm::llm
