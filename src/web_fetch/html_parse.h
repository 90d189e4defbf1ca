#pragma once
// The HTML parser run so that a stop or a deadline ends it part way: its memory comes through
// an allocator of ours that checks the token every few thousand allocations and, once the
// token is cancelled, leaves the parse and releases everything the parse had taken.

#include <gumbo.h>

#include <memory>
#include <string_view>

#include "platform/runtime/cancel.h"

namespace qm::web_fetch {

class ParsedHtml {
 public:
  // Parses `html`; throws ExtractionStopped when `cancel` fires first.
  ParsedHtml(std::string_view html, const rt::CancellationToken& cancel);
  ~ParsedHtml();
  ParsedHtml(const ParsedHtml&) = delete;
  ParsedHtml& operator=(const ParsedHtml&) = delete;

  const GumboNode* root() const { return output_->root; }

  struct Memory;

 private:
  std::unique_ptr<Memory> memory_;
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
};

}  // namespace qm::web_fetch
