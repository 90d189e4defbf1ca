#pragma once
// How back-end code reaches the page: named events with a JSON payload, delivered to the
// window "main" (or the headless bridge's event stream) in emission order.

#include <functional>
#include <string>
#include <string_view>

namespace qm {

// Where one named event with the JSON text of its payload goes: the window, a turn's
// recorder in a test, or nowhere when empty. Every layer that emits takes one of these.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is the JSON text of the payload.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qm
