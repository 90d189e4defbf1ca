/*
 * Holds one process-wide factory for review sessions and runs it on request. No factory and a
 * thrown std::exception both give a null session, so callers must check for null.
 */
#include "src/llm/permission/review_session.h"

#include <mutex>

#include "src/core/logger.h"

namespace qm::permission {

namespace {
std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}
ReviewSessionFactory& factory_slot() {
  static ReviewSessionFactory f;
  return f;
}
}  // namespace

void set_review_session_factory(ReviewSessionFactory factory) {
  std::lock_guard guard(factory_mutex());
  factory_slot() = std::move(factory);
}

std::shared_ptr<ReviewSession> start_review_session(const ReviewSessionInputs& inputs) {
  ReviewSessionFactory factory;
  {
    std::lock_guard guard(factory_mutex());
    // Copied so that the factory runs outside the lock; one that installed another factory would
    // otherwise lock the same mutex twice.
    factory = factory_slot();
  }
  if (!factory) return nullptr;
  try {
    return factory(inputs);
  } catch (const std::exception& e) {
    qm::log::warn("quillmere_desktop_lib::auto_review", "🛡️ [auto_review] Reviewer could not start: {}", e.what());
    return nullptr;
  }
}

}  // namespace qm::permission
