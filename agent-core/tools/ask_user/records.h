#pragma once
// The records that cross between the ask_user tool and the host that shows its questions:
// the validated questions and options, one answer from the interface, the outcome the waiting
// call receives, and the hook through which the tool asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"
#include "platform/runtime/cancel.h"

namespace qm::agent::tools {

struct AskUserOption {
  std::string id;  // "o1".."o4", by position after recommended options moved first
  std::string label;
  std::optional<std::string> description;
  bool recommended = false;
};

struct AskUserQuestion {
  std::string id;
  std::string question;
  std::optional<std::string> header;
  bool multi = false;
  std::vector<AskUserOption> options;  // empty: an open-ended question
};

// One answer as the interface sends it; keys other than these three are ignored.
struct AskUserAnswer {
  static constexpr std::string_view json_name = "AskUserAnswer";
  static AskUserAnswer read_json(qm::json::Record& r);

  std::string question_id;
  std::vector<std::string> selected;  // chosen option ids; empty when absent
  std::optional<std::string> text;    // absent and null both mean none
};

enum class AskUserStatus : std::uint8_t { Answered, Discuss, Declined, Cancelled };

// The name of a status in logs and in the result JSON.
std::string_view to_string(AskUserStatus status);

struct AskUserOutcome {
  AskUserStatus status = AskUserStatus::Cancelled;
  std::vector<AskUserAnswer> answers;  // only for Answered and Discuss
};

// A question handed to the host, waiting for its outcome. Destroying it unfinished, whether
// or not anyone waited, withdraws the question.
class PendingAskUser {
 public:
  virtual ~PendingAskUser() = default;
  // Waits until the user answers, the host's own cancellation fires or `call_cancel` fires
  // (the tool call is abandoned). Both cancellations give Cancelled. Call at most once.
  virtual AskUserOutcome wait(const rt::CancellationToken& call_cancel) = 0;
};

// The host side of the tool: shows the questions and hands back a pending request at once,
// without waiting. The hook knows the conversation and the turn's cancellation itself.
class AskUserHook {
 public:
  virtual ~AskUserHook() = default;
  virtual std::unique_ptr<PendingAskUser> ask(std::vector<AskUserQuestion> questions) = 0;
  // The same for the call `tool_call_id`: a host that shows the calls can tell which one waits
  // for the user. One that does not keeps the form above.
  virtual std::unique_ptr<PendingAskUser> ask(std::vector<AskUserQuestion> questions, const std::string& tool_call_id) {
    (void)tool_call_id;
    return ask(std::move(questions));
  }
};

}  // namespace qm::agent::tools
