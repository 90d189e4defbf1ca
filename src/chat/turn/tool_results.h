#pragma once
// What the turn does with a tool's output before the model reads it. A tool that prints an
// image (a screenshot, a plotted chart) writes it as one data-URL line; the model gets such a
// line as an image part after the text, not as a wall of base64.

#include "agent-core/agent/hook.h"

namespace qm::chat {

// The hook that splits image lines out of a tool's text output. It changes no refusal and no
// call that did not run (the loop calls it only after a call ran).
agent::HookHandle make_tool_output_images_hook();

}  // namespace qm::chat
