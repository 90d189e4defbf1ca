#pragma once
// One IPC call as a handler sees it: its arguments, read on demand with the reply path's error
// texts, the managed values and the application handle.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"
#include "platform/shell/ipc.h"
#include "src/state/managed.h"

namespace qm::commands {

// A handler failure whose JSON value is answered as is (a string for every command but the
// few that answer an object).
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text), value_(text) {}
  CommandError(std::string text, nlohmann::json value)
      : std::runtime_error(std::move(text)), value_(std::move(value)) {}
  const nlohmann::json& value() const { return value_; }

 private:
  nlohmann::json value_;
};

class Call {
 public:
  Call(AppHandle& app, qm::ipc::Request request);

  const std::string& command() const { return request_.command; }
  AppHandle& app() const { return app_; }

  // The JSON value under `key`, read by `read` (which throws with the JSON reader's message on
  // a wrong type). A missing key, a non-object payload or a raw-bytes payload fail with the
  // "invalid args" texts before `read` runs.
  template <class F>
  auto arg(std::string_view key, F&& read) -> decltype(read(std::declval<const nlohmann::json&>())) {
    const nlohmann::json& v = value_for(key, /*optional=*/false);
    try {
      return read(v);
    } catch (const std::exception& e) {
      throw CommandError(invalid_args(key, e.what()));
    }
  }

  // Absent and null both give nullopt; any other value must read.
  template <class F>
  auto opt_arg(std::string_view key, F&& read)
      -> std::optional<decltype(read(std::declval<const nlohmann::json&>()))> {
    const nlohmann::json& v = value_for(key, /*optional=*/true);
    if (v.is_null()) return std::nullopt;
    try {
      return read(v);
    } catch (const std::exception& e) {
      throw CommandError(invalid_args(key, e.what()));
    }
  }

  // Reads through the strict JSON layer's reader of T (records, integers, strings, ...).
  template <class T>
  T arg(std::string_view key) {
    return arg(key, [](const nlohmann::json& v) { return qm::json::read<T>(v); });
  }
  template <class T>
  std::optional<T> opt_arg(std::string_view key) {
    return opt_arg(key, [](const nlohmann::json& v) { return qm::json::read<T>(v); });
  }

  // A managed value; fails with the "not managed" text naming the parameter and command.
  template <class T>
  T& state(std::string_view param) {
    auto v = app_.managed.try_get<T>();
    if (!v) {
      throw CommandError("state not managed for field `" + std::string(param) + "` on command `" +
                         request_.command + "`: this state is not managed; it must be registered before the command is used");
    }
    return *v;
  }

  // "invalid args `key` for command `name`: cause"
  std::string invalid_args(std::string_view key, std::string_view cause) const;

  // A handler that wrote its answer as JSON text itself (one JSON value, as dump() would write
  // it) hands it over here; the value it returns is then not used.
  void answer_with_text(std::string json_text) { answer_text_ = std::move(json_text); }
  std::optional<std::string> take_answer_text() { return std::exchange(answer_text_, std::nullopt); }

 private:
  const nlohmann::json& value_for(std::string_view key, bool optional);

  AppHandle& app_;
  qm::ipc::Request request_;
  bool parsed_ = false;
  std::optional<nlohmann::json> payload_;  // empty when the body is not JSON
  std::string parse_error_;
  std::optional<std::string> answer_text_;
};

}  // namespace qm::commands
