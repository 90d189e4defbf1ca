#pragma once
// One running connection: requests matched to their answers by id, the handler that answers
// the server's own requests and notifications, progress routes and the subscription queue.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "agent-core/mcp/client.h"
#include "agent-core/mcp/transport.h"
#include "platform/runtime/channel.h"

namespace qm::mcp::detail {

// A message of the subscription's stream, or its end.
struct SubscriptionItem {
  enum class Kind { Notification, Answer, Closed } kind = Kind::Closed;
  Json message;  // the notification, or the whole answer to the listen request
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(McpConnectionBuilder builder, std::shared_ptr<Transport> transport);
  ~Session();

  void start();
  McpResult<Json> request(const std::string& method, Json params, const RequestOptions& options,
                          const CancellationToken& token);
  // The asynchronous form: sends the request and returns; `done` gets what request() would
  // have returned, exactly once, under the same rules (the limits of `options`, each progress
  // notice reaching `options.on_progress` before `done`, the token, the connection's end).
  // Both callbacks run on whichever thread settles the request: the reader for an answer or
  // progress, the process's deadline timer for a limit, the cancelling thread for the token,
  // the closing thread for the end, or this one (an error of the send, a token already
  // cancelled, an answer quicker than this call's return). They must be short and never
  // block: a completion that waits holds up every other answer of the connection.
  using Completion = std::function<void(McpResult<Json>)>;
  void request_async(const std::string& method, Json params, const RequestOptions& options,
                     const CancellationToken& token, Completion done);
  // Sends a notification; the send ends after a while of its own, or with `bound`.
  McpResult<void> notify(const std::string& method, Json params, const CancellationToken& bound = {});
  void close(McpError why);
  // Ends the handling of every request of the server still waiting for the user; the
  // connection stays open and later requests are handled as before.
  void withdraw_server_requests();
  bool is_closed() const;
  std::optional<McpError> close_reason() const;

  const McpConnectionBuilder& builder() const { return builder_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }

  // The subscription: opens its queue under a fresh request id and sends the listen request.
  struct Subscription {
    std::int64_t id = 0;
    rt::Channel<SubscriptionItem> queue;
  };
  McpResult<Subscription> open_subscription(Json params, const CancellationToken& token);
  void end_subscription();

  // The handler's reaction to a tool-list change (debounced).
  void schedule_tool_list_refresh();

 private:
  struct Waiter;
  struct StopWatch;
  // What an asynchronous request that ended owes the server: nothing, or a cancellation.
  enum class Notice { None, Cancelled, RequestLimit, TotalLimit };
  // Hands a request its outcome: a waiting caller is marked in `woken`, an asynchronous
  // request is completed here.
  void deliver(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, std::uint32_t& woken);
  // Settles an asynchronous request once: the first outcome wins, later ones are dropped. While
  // the reader hands the request a progress notice, the outcome waits for it to end.
  void settle(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, Notice notice);
  void complete(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, Notice notice);
  // Sets the request's limit and its watch on `token` once the server has it.
  void after_send(const std::shared_ptr<Waiter>& w, const CancellationToken& token, rt::Deadline first_deadline);
  // Tells the server, from a job, that request `id` ran out of its limit (`total`: the total
  // one): the caller does not wait on the notice's send, and the connection's close cuts it.
  void tell_limit_ran_out(std::int64_t id, bool total);
  // Makes sure the limits' timer fires no later than `at`.
  void arm_limits(rt::Deadline at);
  // The limits' timer fired (`gen` names the setting it was; 0: called directly).
  void on_limits(std::uint64_t gen);
  void progress_async(const std::shared_ptr<Waiter>& w, const Json& params);
  // The error of a request that ran out of `limit`, with what the server did since `started`.
  McpError timeout_error(std::chrono::milliseconds limit, rt::Clock::time_point started) const;
  void on_message(Json message);
  // The messages of one read and its end (from the one thread that reads them).
  void on_message_of_read(Json message);
  void on_read_ended();
  // `woken` gathers the wake bits of the waiters given something, woken once by the caller.
  void on_each(Json message, std::uint32_t& woken);  // a message or a batch (array) of them
  void on_one(Json message, std::uint32_t& woken);
  void on_closed(McpError why);
  void on_stream_ended(const Json& id, std::optional<std::string> cause);
  void on_response(Json message, std::uint32_t& woken);
  void on_request(const Json& message);
  void on_notification(const Json& message, std::uint32_t& woken);
  // Ends every pending request with `why` (the connection ended).
  void fail_pending(std::map<std::int64_t, std::shared_ptr<Waiter>>& pending, const McpError& why);
  // Wakes the waiting requests whose bits are in `bits` (one system call for all of them).
  void wake(std::uint32_t bits);
  // Sleeps until a wake of `bit` after the count `seen` of wakes, or `deadline`.
  void sleep_for_wake(std::uint32_t seen, std::uint32_t bit, rt::Deadline deadline);
  bool to_subscription(const Json& message);
  void answer(const Json& id, Json result_or_error, bool is_error);
  std::int64_t next_id() { return next_id_.fetch_add(1) + 1; }
  // What the server did wrong last, or that it sent nothing, since `since`: the cause a
  // request that runs out of time names, so that a timeout says what happened.
  void note_fault(std::string what);
  void note_heard();
  std::optional<std::string> fault_since(rt::Clock::time_point since) const;

  McpConnectionBuilder builder_;
  std::shared_ptr<Transport> transport_;
  std::atomic<std::int64_t> next_id_{0};
  std::atomic<int> requests_in_flight_{0};
  // The word the waiting requests sleep on: it counts the wakes, and each waiter sleeps on a bit
  // of its own (its id modulo 32), so that one wake reaches every request a read answered and
  // no other. Waiters that share a bit only wake each other for nothing.
  std::atomic<std::uint32_t> wakes_{0};
  // The current read's: the wake bits gathered so far, and whether it was noted as heard.
  std::uint32_t read_woken_ = 0;
  bool read_heard_ = false;

  mutable std::mutex mu_;
  std::map<std::int64_t, std::shared_ptr<Waiter>> pending_;
  std::optional<McpError> closed_;
  std::optional<Subscription> subscription_;
  // The asynchronous requests' limits: one token of the process's deadline timer, set for
  // `limit_at_` (none: kNoDeadline), the `limit_set_gen_`th one set of `limit_gen_` made.
  rt::Deadline limit_at_ = rt::kNoDeadline;
  std::uint64_t limit_gen_ = 0, limit_set_gen_ = 0;
  std::optional<CancellationToken> limit_token_;
  std::optional<CancellationToken::Registration> limit_watch_;
  rt::Clock::time_point last_heard_{};
  rt::Clock::time_point last_fault_at_{};
  std::string last_fault_;
  // The server's own requests still being answered, by id as sent: a request the server
  // withdraws ("notifications/cancelled") or the end of the connection ends its handling.
  CancellationToken server_requests_token_;
  std::map<std::string, CancellationToken> server_requests_;

  // Refresh debounce: true while a refresh is scheduled.
  std::shared_ptr<std::atomic<bool>> refresh_pending_ = std::make_shared<std::atomic<bool>>(false);
};

// What a request the caller's token ended returns.
inline McpError cancelled_by_user() {
  return McpError::make("task cancelled for reason cancelled by user", McpError::Kind::Cancelled);
}

// The log line of one "notifications/message" of a server.
void forward_server_log(const std::string& server_name, const Json& params);
// The answer to "roots/list" for an optional folder.
Json build_roots_result(const std::optional<std::filesystem::path>& folder);

}  // namespace qm::mcp::detail
