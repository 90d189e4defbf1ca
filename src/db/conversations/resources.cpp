/*
 * Gathers a message's attachments, contexts and steps into one record through three separate loads
 * on the same connection, opening no transaction of its own around them.
 */
#include "src/db/conversations/resources.h"

#include "src/db/conversations/attachments.h"
#include "src/db/conversations/contexts.h"
#include "src/db/conversations/steps.h"

namespace qm::db {

MessageResources load_message_resources(Connection& conn, const std::string& message_id) {
  MessageResources r;
  r.attachments = load_message_attachments(conn, message_id);
  r.contexts = load_message_contexts(conn, message_id);
  r.steps = load_message_steps(conn, message_id);
  return r;
}

}  // namespace qm::db
