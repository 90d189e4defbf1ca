/*
 * Wraps a string, even an empty one, as one-part output.
 */
#include "agent-core/agent/tool.h"

namespace qm::agent {

ToolOutput text_output(std::string text) { return ToolOutput{providers::Text{std::move(text)}}; }

}  // namespace qm::agent
