#pragma once
// The one closing event of a chat turn: "chat-complete" or "chat-error", sent exactly once on
// every road out of the turn. The turn records its event when it knows its end and sends it
// last, after it has closed its permission cards and run-anyway arms and freed its
// conversation, so that a page that answers the event with its next message finds the
// conversation free. Dropped without a recorded event (a failure on a road that recorded none),
// it sends a "chat-error" with the failure text it was given, or a general one.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/events/emitter.h"
#include "src/state/generations.h"

namespace qm::chat {

// The error of a turn that ended on a road that recorded no closing event.
inline constexpr std::string_view kTurnEndedWithoutAnswer = "The turn ended without an answer";

class TurnClosing {
 public:
  // `generation` (the turn's registry entry; may be null) is released just before the event
  // goes out.
  TurnClosing(EventSink sink, std::string conversation_id, std::shared_ptr<state::GenerationEntry> generation);
  TurnClosing(const TurnClosing&) = delete;
  TurnClosing& operator=(const TurnClosing&) = delete;
  // Closes, when nothing closed it yet.
  ~TurnClosing();

  // A secret the error texts must not show (the turn's key); every secret the process
  // remembers is redacted too.
  void add_secret(std::string secret);

  // Records "chat-complete" with `payload` (conversation_id is set here) unless an event is
  // already recorded.
  void complete(nlohmann::json payload);
  // Records "chat-error" with `error` unless an event is already recorded.
  void fail(std::string error);
  bool recorded() const;

  // Frees the conversation, then sends the recorded event (or the general "chat-error"). Runs
  // once; later calls do nothing.
  void close();

 private:
  EventSink sink_;
  std::string conversation_id_;
  std::shared_ptr<state::GenerationEntry> generation_;
  mutable std::mutex mu_;
  std::vector<std::string> secrets_;
  std::optional<std::pair<std::string, nlohmann::json>> event_;
  bool closed_ = false;
};

}  // namespace qm::chat
