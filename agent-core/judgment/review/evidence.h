#pragma once
// The reviewer-facing text of a call's facts: the "evidence" JSON of the action block and the
// decision log's `action` column, and the escaping that keeps any value from opening or closing
// a block of the reviewer's message. The facts themselves come from the gate's classifier
// (permission::compute_action_facts).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/judgment/permission/classifier.h"

namespace qm::review {

using permission::ActionFacts;

// The shell sandbox as the reviewer is told about it.
struct SandboxFacts {
  std::vector<std::string> writable_roots;
  std::optional<std::string> temp_channel;
  bool network_enabled = false;
  bool operator==(const SandboxFacts&) const = default;
};

// Every "<" as "\u003c" and every ">" as "\u003e"; inside JSON text the result is still JSON.
std::string escape_angle_brackets(std::string_view text);

// The facts as one compact JSON object: tool, action (members sorted), bash, path, network
// (tagged by "class"), jail_applies; absent members left out; angle brackets escaped; "{}" when
// the facts cannot be written.
std::string render_review_evidence(const ActionFacts& facts);

}  // namespace qm::review
