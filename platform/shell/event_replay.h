#pragma once
// The headless bridge's memory of the events it sent lately, so that a page whose event stream
// broke (a proxy, a sleeping machine) gets, when it reconnects, what it missed in the order it
// was sent, or else word that it missed too much.
//
// Contract on the stream (GET /events):
// - every event frame starts with "id: RUN-N", where RUN names this run of the program (random,
//   new at each start) and N counts the events of the run from 1;
// - a stream opens with the comment ": open" and then a block "id: RUN-N" with no data: the
//   position it starts from, so that a reader that got no event yet can still resume;
// - a request with a "Last-Event-ID" header gets every event after that id (the events of other
//   pages left out) before the live ones, in emission order;
// - when that id cannot be resumed from (an older run, an id not yet given, one whose successors
//   were let go to keep the memory bounded) the stream instead starts with one event
//   "events-missed" {} carrying the current position: the page reads again what it shows.
// The frames are kept once and shared: every stream that resumes, and every live stream an
// event goes to, holds the same buffer (a saved reply's frame can be as long as the answer).
// Not thread-safe: the bridge calls it under its own lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

inline constexpr const char* kEventsMissedEvent = "events-missed";

// One event frame as the streams and the replay memory hold it, shared and never changed.
using SharedFrame = std::shared_ptr<const std::string>;

class EventReplay {
 public:
  static constexpr std::size_t kDefaultMaxEvents = 4096;
  static constexpr std::size_t kDefaultMaxBytes = 8 * 1024 * 1024;

  EventReplay(std::string run, std::size_t max_events = kDefaultMaxEvents,
              std::size_t max_bytes = kDefaultMaxBytes);

  // The id text of the next event, which record() then takes; ids are handed out in order.
  std::string next_id() const;
  // Keeps a frame (its "id:" line first) as the next event, for every page (no `page`) or for
  // that page only. A frame larger than the byte bound is not kept: a resume from before
  // it is a gap.
  void record(std::string frame, std::optional<std::string> page = std::nullopt);
  // The same for a frame that live streams hold too.
  void record(SharedFrame frame, std::optional<std::string> page = std::nullopt);
  // Whether record() would keep a frame of this size.
  bool keeps(std::size_t frame_bytes) const { return frame_bytes <= max_bytes_ && max_events_ != 0; }
  // Takes the next event as record() takes one it does not keep.
  void record_unkept();

  // The frames after `last_event_id` that a stream of `page` should get, joined; nullopt when
  // that id cannot be resumed from.
  std::optional<std::string> since(std::string_view last_event_id, std::string_view page) const;
  // The same frames, not copied: the very buffers kept here, for a stream to send from.
  std::optional<std::vector<SharedFrame>> frames_since(std::string_view last_event_id,
                                                       std::string_view page) const;

  // The id of the newest event ("RUN-0" before the first).
  std::string current_id() const;

  std::size_t kept_events() const { return kept_.size(); }
  std::size_t kept_bytes() const { return bytes_; }

 private:
  struct Kept {
    std::uint64_t seq;
    std::optional<std::string> page;
    SharedFrame frame;
  };
  std::optional<std::uint64_t> parse(std::string_view id) const;

  std::string run_;
  std::size_t max_events_;
  std::size_t max_bytes_;
  std::uint64_t last_ = 0;   // the newest event's number
  std::uint64_t floor_ = 0;  // resumes from before this number are gaps (its successor may be gone)
  std::size_t bytes_ = 0;
  std::deque<Kept> kept_;
};

}  // namespace qm::shell
