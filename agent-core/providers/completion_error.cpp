/*
 * Puts a fixed word for the error's kind in front of its message, leaving out the status, body and
 * request id.
 */
#include "agent-core/providers/completion_error.h"

namespace qm::providers {

std::string CompletionError::display() const {
  switch (kind) {
    case Kind::Http: return "HttpError: " + message;
    case Kind::Json: return "JsonError: " + message;
    case Kind::Request: return "RequestError: " + message;
    case Kind::Response: return "ResponseError: " + message;
    case Kind::Provider: return "ProviderError: " + message;
    case Kind::Cancelled: return "Cancelled: " + message;
    case Kind::Incomplete: return "IncompleteStream: " + message;
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return message;
}

}  // namespace qm::providers
