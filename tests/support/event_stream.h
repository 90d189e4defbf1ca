#pragma once
// A reader of the headless bridge's event stream (GET /events): it collects every
// "event: NAME" / "data: JSON" block in arrival order, so that tests can wait for an event
// and check the order and payloads of what the program emitted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qm::test {

struct StreamedEvent {
  std::string name;
  nlohmann::ordered_json data;  // keys in the order the program wrote them
  std::chrono::steady_clock::time_point at;
};

class EventStream {
 public:
  EventStream(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120, 0);
    reader_ = std::thread([this, token] {
      client_.Get(("/events?token=" + token).c_str(), [this](const char* data, std::size_t len) {
        feed(std::string_view(data, len));
        return !stopping_.load();
      });
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // The bridge opens every stream with a comment, so the first bytes mean it is live.
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return opened_ || closed_; }) || !opened_) {
      lock.unlock();
      stop();
      throw std::runtime_error("the event stream did not open");
    }
  }
  ~EventStream() { stop(); }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The first event (from `from` on) named `name` whose payload passes `accept`, waiting up to
  // `timeout`; its index in events().
  std::optional<std::size_t> wait_for(const std::string& name,
                                      const std::function<bool(const nlohmann::ordered_json&)>& accept = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                      std::size_t from = 0) {
    std::unique_lock lock(mu_);
    std::optional<std::size_t> found;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && (!accept || accept(events_[i].data))) {
          found = i;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  std::vector<StreamedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Names of the events so far whose payload names `conversation_id`.
  std::vector<std::string> names_for(const std::string& conversation_id) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.data.is_object() && e.data.value("conversation_id", std::string()) == conversation_id)
        out.push_back(e.name);
    return out;
  }

  void stop() {
    stopping_ = true;
    client_.stop();
    if (reader_.joinable()) reader_.join();
  }

 private:
  void feed(std::string_view bytes) {
    std::lock_guard lock(mu_);
    opened_ = true;
    buffer_.append(bytes);
    std::size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      std::string name, data;
      std::size_t pos = 0;
      while (pos <= block.size()) {
        std::size_t nl = block.find('\n', pos);
        if (nl == std::string::npos) nl = block.size();
        std::string_view line(block.data() + pos, nl - pos);
        if (line.starts_with("event: ")) name = line.substr(7);
        else if (line.starts_with("data: ")) data += (data.empty() ? "" : "\n") + std::string(line.substr(6));
        pos = nl + 1;
      }
      if (name.empty()) continue;  // a comment (the opening one, keep-alives)
      auto parsed = nlohmann::ordered_json::parse(data, nullptr, false);
      events_.push_back({std::move(name), parsed.is_discarded() ? nlohmann::ordered_json(data) : std::move(parsed),
                         std::chrono::steady_clock::now()});
    }
    cv_.notify_all();
  }

  httplib::Client client_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  std::vector<StreamedEvent> events_;
  bool opened_ = false;
  bool closed_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace qm::test
