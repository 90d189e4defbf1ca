#pragma once
// How back-end code reaches the page: named events with a JSON payload, delivered to the
// window "main" (or the headless bridge's event stream) in emission order.

#include <string>
#include <string_view>

namespace qm {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is the JSON text of the payload.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qm
