#pragma once
// Incremental framing of streamed bodies: server-sent events and newline-delimited JSON.
// Both take bytes in whatever pieces they arrive and hand on each complete event or line at
// once; only an unfinished event is buffered, and it may not grow beyond a set limit.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qm::providers {

struct SseEvent {
  std::string event;  // empty when the event named none
  std::string data;   // the data lines joined with "\n"
  std::string id;
};

inline constexpr std::size_t kMaxEventBytes = 16u * 1024 * 1024;

class SseParser {
 public:
  using Sink = std::function<void(const SseEvent&)>;
  explicit SseParser(std::size_t max_event_bytes = kMaxEventBytes) : max_(max_event_bytes) {}
  // false when an event grew beyond the limit; the parser is then unusable.
  bool feed(std::string_view bytes, const Sink& sink);
  // Largest buffer held so far, for checks that memory stays bounded.
  std::size_t peak_buffer() const { return peak_; }

 private:
  void line(std::string_view text, const Sink& sink);
  std::size_t max_;
  std::string partial_;
  bool skip_lf_ = false;
  SseEvent current_;
  bool has_data_ = false;
  std::size_t peak_ = 0;
};

class NdjsonParser {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit NdjsonParser(std::size_t max_line_bytes = kMaxEventBytes) : max_(max_line_bytes) {}
  bool feed(std::string_view bytes, const Sink& sink);
  // Hands on a last line that had no newline.
  void finish(const Sink& sink);
  std::size_t peak_buffer() const { return peak_; }

 private:
  std::size_t max_;
  std::string partial_;
  std::size_t peak_ = 0;
};

}  // namespace qm::providers
