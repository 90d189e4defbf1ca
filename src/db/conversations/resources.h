#pragma once
// Everything kept about one message besides its text: attachments, contexts and steps.

#include <string>

#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// Loads the attachments, then the contexts, then the steps; the first failure fails the call.
MessageResources load_message_resources(Connection& conn, const std::string& message_id);

}  // namespace qm::db
