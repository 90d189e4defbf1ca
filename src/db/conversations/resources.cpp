#include "src/db/conversations/resources.h"

#include "src/db/conversations/attachments.h"
#include "src/db/conversations/contexts.h"
#include "src/db/conversations/steps.h"

namespace qm::db {

MessageResources load_message_resources(Pool& pool, const std::string& message_id) {
  MessageResources r;
  r.attachments = load_message_attachments(pool, message_id);
  r.contexts = load_message_contexts(pool, message_id);
  r.steps = load_message_steps(pool, message_id);
  return r;
}

}  // namespace qm::db
