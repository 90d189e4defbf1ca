/*
 * Numbers events and keeps the latest frames in a queue bounded by count and bytes, so that a
 * reader can resume from the last id it saw. Recording moves last_ forward even when the frame is
 * not kept, and floor_ marks the oldest number a resume may name. A caller that puts next_id() in
 * a frame must record that frame before any other event.
 */
#include "platform/shell/event_replay.h"

#include <charconv>

namespace qm::shell {

EventReplay::EventReplay(std::string run, std::size_t max_events, std::size_t max_bytes)
    : run_(std::move(run)), max_events_(max_events), max_bytes_(max_bytes) {}

std::string EventReplay::next_id() const { return run_ + "-" + std::to_string(last_ + 1); }

std::string EventReplay::current_id() const { return run_ + "-" + std::to_string(last_); }

void EventReplay::record_unkept() {
  // Kept, it would push out everything else; not kept, nobody can resume across it.
  floor_ = ++last_;
  // Ids below the new floor are refused, so the older frames could no longer be used.
  kept_.clear();
  bytes_ = 0;
}

void EventReplay::record(std::string frame, std::optional<std::string> page) {
  if (!keeps(frame.size())) {
    record_unkept();
    return;
  }
  record(std::make_shared<const std::string>(std::move(frame)), std::move(page));
}

void EventReplay::record(SharedFrame frame, std::optional<std::string> page) {
  if (!frame || !keeps(frame->size())) {
    record_unkept();
    return;
  }
  const std::uint64_t seq = ++last_;
  bytes_ += frame->size();
  kept_.push_back({seq, std::move(page), std::move(frame)});
  // With a limit of 3, recording event 4 drops event 1 and sets floor_ to 1: a reader at 1 still
  // gets 2, 3 and 4, one at 0 is refused. The new frame fits alone, so it stays.
  while (kept_.size() > max_events_ || bytes_ > max_bytes_) {
    floor_ = kept_.front().seq;
    bytes_ -= kept_.front().frame->size();
    kept_.pop_front();
  }
}

std::optional<std::uint64_t> EventReplay::parse(std::string_view id) const {
  if (id.size() <= run_.size() + 1 || !id.starts_with(run_) || id[run_.size()] != '-') return std::nullopt;
  std::string_view digits = id.substr(run_.size() + 1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Rejects trailing characters, as in "RUN-12x", and numbers that overflow 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<std::vector<SharedFrame>> EventReplay::frames_since(std::string_view last_event_id,
                                                                  std::string_view page) const {
  auto n = parse(last_event_id);
  // An id of another run, one not given yet, or one whose successors are no longer all kept.
  if (!n || *n > last_ || *n < floor_) return std::nullopt;
  // Stays empty, which is not a refusal, when the reader already has the newest event.
  std::vector<SharedFrame> out;
  for (const Kept& k : kept_) {
    if (k.seq <= *n) continue;
    if (k.page && *k.page != page) continue;
    out.push_back(k.frame);
  }
  return out;
}

std::optional<std::string> EventReplay::since(std::string_view last_event_id, std::string_view page) const {
  auto frames = frames_since(last_event_id, page);
  if (!frames) return std::nullopt;
  std::string out;
  for (const SharedFrame& f : *frames) out += *f;
  return out;
}

}  // namespace qm::shell
