/*
 * Cuts streamed bytes into lines, whatever the chunk boundaries. Lines complete within one chunk
 * are read in place; an unfinished tail waits in partial_ for the next feed(). For server-sent
 * events, line() gathers fields in current_ until a blank line hands the event on, so an event
 * without its closing blank line is not delivered. For newline-delimited JSON each line is a
 * message, and finish() must follow the last feed(). What a sink receives is valid only during the
 * call.
 */
#include "agent-core/providers/framing.h"

#include <algorithm>
#include <cstring>

namespace qm::providers {
namespace {

std::size_t find_eol(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '\r') return i;
  return std::string_view::npos;
}

}  // namespace

bool SseParser::feed(std::string_view in, const Sink& sink) {
  std::size_t i = 0;
  // The previous chunk ended in '\r', so a leading '\n' belongs to the same line end. Taken as a
  // line of its own it would be blank and hand the event on too early.
  if (skip_lf_ && !in.empty()) {
    if (in[0] == '\n') i = 1;
    skip_lf_ = false;
  }
  while (i < in.size()) {
    std::size_t eol = find_eol(in, i);
    if (eol == std::string_view::npos) {
      partial_.append(in.substr(i));
      peak_ = std::max(peak_, partial_.size() + current_.data.size());
      // The limit covers the open line plus the data gathered so far, so many short data lines
      // count too.
      return partial_.size() + current_.data.size() <= max_;
    }
    if (partial_.empty()) {
      line(in.substr(i, eol - i), sink);
    } else {
      partial_.append(in.substr(i, eol - i));
      peak_ = std::max(peak_, partial_.size() + current_.data.size());
      if (partial_.size() + current_.data.size() > max_) return false;
      line(partial_, sink);
      partial_.clear();
    }
    if (current_.data.size() > max_) return false;
    if (in[eol] == '\r') {
      if (eol + 1 < in.size()) {
        if (in[eol + 1] == '\n') ++eol;
      } else {
        skip_lf_ = true;
      }
    }
    i = eol + 1;
  }
  return true;
}

void SseParser::line(std::string_view text, const Sink& sink) {
  if (text.empty()) {
    // Without a data line nothing is handed on, but a pending event name is still dropped. The id
    // is kept for later events.
    if (has_data_) {
      // Each data line was stored with a '\n' after it: "a" and "b" are held as "a\nb\n" and leave
      // as "a\nb".
      if (!current_.data.empty() && current_.data.back() == '\n') current_.data.pop_back();
      sink(current_);
    }
    current_.data.clear();
    current_.event.clear();
    has_data_ = false;
    return;
  }
  if (text.front() == ':') return;  // comment, used as keep-alive
  std::string_view field = text;
  std::string_view value;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    current_.data.append(value);
    current_.data.push_back('\n');
    has_data_ = true;
  } else if (field == "event") {
    current_.event.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) current_.id.assign(value);
  }
  // "retry" and unknown fields are ignored, as event-stream readers must.
}

bool NdjsonParser::feed(std::string_view in, const Sink& sink) {
  std::size_t i = 0;
  while (i < in.size()) {
    const void* hit = std::memchr(in.data() + i, '\n', in.size() - i);
    if (!hit) {
      partial_.append(in.substr(i));
      peak_ = std::max(peak_, partial_.size());
      return partial_.size() <= max_;
    }
    std::size_t eol = static_cast<const char*>(hit) - in.data();
    std::string_view text;
    if (partial_.empty()) {
      text = in.substr(i, eol - i);
    } else {
      partial_.append(in.substr(i, eol - i));
      peak_ = std::max(peak_, partial_.size());
      if (partial_.size() > max_) return false;
      text = partial_;
    }
    // Stripped after joining, because the '\r' may have arrived at the end of an earlier chunk.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") != std::string_view::npos) sink(text);
    // Only after the sink has run, since text may be a view of partial_.
    partial_.clear();
    i = eol + 1;
  }
  return true;
}

void NdjsonParser::finish(const Sink& sink) {
  std::string_view text = partial_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.find_first_not_of(" \t") != std::string_view::npos) sink(text);
  partial_.clear();
}

}  // namespace qm::providers
