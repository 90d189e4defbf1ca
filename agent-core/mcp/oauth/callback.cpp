/*
 * Runs a one-shot HTTP listener on the loopback address as a background job.
 * CallbackListener::start opens the sockets and spawns the job, which runs serve: wait for a
 * connection, read the request, answer it and deliver the result. The job and the listener object
 * share no pointer to each other; they are tied by the delivery and by a cancellation token.
 * Cancelling writes to an eventfd that each wait also polls, so a blocked job ends promptly.
 */
#include "agent-core/mcp/oauth/callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "agent-core/mcp/oauth/wire.h"

namespace qm::mcp::oauth {
namespace {

// How long a connected browser may take to send its request line.
constexpr auto kReadLimit = std::chrono::seconds(30);

// Owns both descriptors, with -1 for one that is not open. close_all resets them, so the job's
// explicit call and the destructor do not close the same number twice.
struct Fds {
  int listen_fd = -1;
  int wake_fd = -1;
  void close_all() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    listen_fd = wake_fd = -1;
  }
  ~Fds() { close_all(); }
};

// Waits until `fd` is readable; false when woken (cancelled), on error or at the deadline.
bool wait_readable(int fd, int wake_fd, rt::Deadline deadline) {
  while (true) {
    int timeout = -1;
    if (deadline != rt::kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now()).count();
      if (left <= 0) return false;
      // One poll lasts at most 60000 ms, which also keeps the value within int. With 150 seconds
      // left, the loop polls for 60, 60 and then about 30 seconds, working out the remainder anew
      // each time.
      timeout = static_cast<int>(std::min<long long>(left, 60000));
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(p, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Cancellation wins when both descriptors are ready. Nothing reads the eventfd, so once
    // written it stays readable and stops later waits too.
    if (p[1].revents) return false;
    // Hang-up and error count as readable, so that the caller's next accept or recv reports what
    // happened.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return where SIGPIPE could end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void serve(const std::shared_ptr<Fds>& fds, const rt::OneShot<CallbackDelivery>& delivery,
           const rt::CancellationToken& token) {
  auto wake = token.on_cancel([fd = fds->wake_fd] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  if (!wait_readable(fds->listen_fd, fds->wake_fd, rt::kNoDeadline)) return;
  int conn = ::accept4(fds->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  // One connection is the callback; the port closes right away so nothing else reaches it.
  ::close(fds->listen_fd);
  // Marks the descriptor as gone; otherwise close_all could close an unrelated one that was given
  // the same number since.
  fds->listen_fd = -1;
  if (conn < 0) return;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{conn};
  if (!wait_readable(conn, fds->wake_fd, rt::deadline_in(kReadLimit))) return;
  char buf[kCallbackReadBytes];
  ssize_t n;
  do {
    n = ::recv(conn, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return;
  const std::string query = request_query(std::string_view(buf, static_cast<std::size_t>(n)));
  CallbackDelivery d;
  d.code = find_query_param(query, "code").value_or("");
  d.state = find_query_param(query, "state").value_or("");
  d.error = find_query_param(query, "error");
  const std::string answer = callback_answer(d.error ? refused_page(*d.error) : std::string(kCallbackPage));
  // The browser gets its answer first. If that fails nothing is set, and the waiter sees the
  // delivery closed by the job.
  if (!write_all(conn, answer)) return;
  delivery.set(std::move(d));
}

}  // namespace

std::expected<std::unique_ptr<CallbackListener>, std::string> CallbackListener::start(rt::JobGroup& jobs) {
  auto fds = std::make_shared<Fds>();
  // From here on, each early return relies on the Fds destructor to close what was opened.
  fds->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fds->listen_fd < 0) return std::unexpected(std::string("Failed to bind callback server"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fds->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fds->listen_fd, 4) != 0)
    return std::unexpected(std::string("Failed to bind callback server"));
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the system choose, so the real port has to be read back.
  if (::getsockname(fds->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(std::string("No local addr"));
  fds->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fds->wake_fd < 0) return std::unexpected(std::string("Failed to bind callback server"));

  std::unique_ptr<CallbackListener> out(new CallbackListener());
  out->port_ = ntohs(addr.sin_port);
  // The job gets its own copy of the delivery and a share of the descriptors, so it stays valid if
  // the listener is destroyed while it runs.
  auto delivery = out->delivery_;
  out->job_ = jobs.spawn(
      [fds, delivery](const rt::CancellationToken& token) {
        serve(fds, delivery, token);
        delivery.close();  // no effect after a delivery
        fds->close_all();
      },
      "qm-oauth-callback");
  return out;
}

// Cancelling wakes serve; the job itself then closes the delivery and the descriptors.
CallbackListener::~CallbackListener() { job_.cancel(); }

}  // namespace qm::mcp::oauth
