#pragma once
// Wraps a provider model that cannot take images inside tool results: before every
// completion and stream, such images move into the user message (move_tool_result_images);
// everything else, errors included, passes through unchanged.

#include <utility>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/tool_images.h"

namespace qm::providers {

template <class Inner>
class ImageAwareModel final : public CompletionModel {
 public:
  explicit ImageAwareModel(Inner inner) : inner_(std::make_shared<const Inner>(std::move(inner))) {}

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override {
    return Pending<CompletionResult>([inner = inner_, request = std::move(request), token]() mutable {
      move_tool_result_images(request.chat_history);
      return inner->completion(std::move(request), token).get();
    });
  }

  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override {
    return Pending<StreamResult>([inner = inner_, request = std::move(request), token]() mutable {
      move_tool_result_images(request.chat_history);
      return inner->stream(std::move(request), token).get();
    });
  }

  const Inner& inner() const { return *inner_; }

 private:
  std::shared_ptr<const Inner> inner_;
};

}  // namespace qm::providers
