#pragma once
// The completion-model interface the agent runtime drives: a one-shot completion and a
// streamed completion. Each operation returns a Pending value at once; nothing is sent until
// the caller asks for its result, so a Pending dropped unread sends nothing.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "agent-core/providers/completion_error.h"
#include "agent-core/providers/types.h"
#include "platform/runtime/cancel.h"

namespace qm::providers {

// Cancellation of one call: cancelling it ends a wait for the provider promptly.
using CancelToken = qm::rt::CancellationToken;

template <class T>
class Pending {
 public:
  explicit Pending(std::function<T()> work) : work_(std::move(work)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Runs the operation on the calling thread; a Pending yields its result once.
  T get() {
    auto work = std::move(work_);
    work_ = nullptr;
    return work();
  }
  bool valid() const { return static_cast<bool>(work_); }

 private:
  std::function<T()> work_;
};

// A streamed answer, read item by item as the bytes arrive.
class CompletionStream {
 public:
  virtual ~CompletionStream() = default;
  // The next item or error; std::nullopt once the stream has ended. After an error the
  // stream may still yield further items (a malformed chunk does not end it).
  virtual std::optional<std::expected<StreamItem, CompletionError>> next() = 0;
};

using CompletionResult = std::expected<CompletionResponse, CompletionError>;
using StreamResult = std::expected<std::unique_ptr<CompletionStream>, CompletionError>;

class CompletionModel {
 public:
  virtual ~CompletionModel() = default;
  virtual Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const = 0;
  virtual Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const = 0;
};

using ModelHandle = std::shared_ptr<const CompletionModel>;

}  // namespace qm::providers
