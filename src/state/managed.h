#pragma once
// The application's managed values: shared handles registered once during set-up and handed to
// command handlers by type.

#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "platform/events/emitter.h"

namespace qm {

class Managed {
 public:
  // Registers a value; a second value of the same type is refused (returns false), as the
  // first registration wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value, or null when none of that type was registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  T& get() const {
    auto v = try_get<T>();
    if (!v) throw std::runtime_error(std::string("state not managed for field on command: ") + typeid(T).name());
    return *v;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> values_;
};

// What a command handler can reach of the application: its managed values and the event
// channel to the window "main".
// Owned by a shared_ptr wherever it serves commands: work a command starts (a chat turn) keeps
// the handle alive through shared_from_this().
struct AppHandle : std::enable_shared_from_this<AppHandle> {
  Managed managed;
  std::shared_ptr<EventEmitter> events;

  void emit(std::string_view event, std::string payload_json) const {
    if (events) events->emit(event, std::move(payload_json));
  }
};

}  // namespace qm
