// The connection pool: fair hand-out in arrival order, a bounded wait, lazy closing of idle and
// old connections, and an aliveness test before a connection is lent.

#include <algorithm>

#include "src/services/logger.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

using Clock = std::chrono::steady_clock;

struct Pool::Waiter {
  std::condition_variable cv;
  std::unique_ptr<Connection> conn;  // a connection handed over by a returning caller
  bool slot = false;                 // or the right to open a new one
};

Pool::Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(std::move(options)) {
  if (options_.max_connections == 0) options_.max_connections = 1;
}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::open(const std::string& path, const PoolOptions& options) {
  std::shared_ptr<Pool> pool(new Pool(path, options));
  // The opening itself is bounded by the acquire time-out; the first connection creates the
  // file and stays in the pool as an idle connection for the first statements.
  pool->acquire_for(options.acquire_timeout).release();
  return pool;
}

bool Pool::expired(const Connection& c, Clock::time_point now) const {
  return now - c.created_at() >= options_.max_lifetime;
}

std::vector<std::unique_ptr<Connection>> Pool::reap_locked(Clock::time_point now) {
  std::vector<std::unique_ptr<Connection>> out;
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now - it->since >= options_.idle_timeout || expired(*it->conn, now)) {
      out.push_back(std::move(it->conn));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  // Room was made: callers waiting for a connection may now open one.
  for (std::size_t i = 0; i < out.size(); ++i) hand_slot_to_waiter_locked();
  return out;
}

void Pool::hand_slot_to_waiter_locked() {
  if (closed_ || waiters_.empty() || open_ >= options_.max_connections) return;
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  w->slot = true;
  ++open_;
  w->cv.notify_one();
}

PooledConnection Pool::acquire() { return acquire_for(options_.acquire_timeout); }

PooledConnection Pool::acquire_for(std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  std::vector<std::unique_ptr<Connection>> to_close;
  auto self = shared_from_this();

  auto lent = [&](std::unique_ptr<Connection> c) {
    auto waited = Clock::now() - start;
    if (waited >= options_.slow_acquire_warning) {
      log::warn("quillmere_desktop_lib::db", "acquired a connection to {} after {} ms", path_,
                std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    return PooledConnection(self, std::move(c));
  };
  // Opens a new connection for a slot already counted in open_.
  auto open_new = [&](std::unique_lock<std::mutex>& lk) -> PooledConnection {
    lk.unlock();
    try {
      return lent(Connection::open(path_, options_.connect));
    } catch (...) {
      lk.lock();
      --open_;
      hand_slot_to_waiter_locked();
      throw;
    }
  };
  // Tests a connection outside the lock; a dead one gives up its place to a new connection.
  auto test = [&](std::unique_ptr<Connection>& c) {
    return !options_.test_before_acquire || c->ping();
  };

  std::unique_lock lk(mu_);
  if (closed_) throw DbError(DbError::Kind::Usage, "the database pool of " + path_ + " is closed");
  to_close = reap_locked(start);
  if (waiters_.empty()) {
    while (!idle_.empty()) {
      auto c = std::move(idle_.back().conn);
      idle_.pop_back();
      lk.unlock();
      if (test(c)) return lent(std::move(c));
      c.reset();
      lk.lock();
      --open_;
    }
    if (open_ < options_.max_connections) {
      ++open_;
      return open_new(lk);
    }
  }

  Waiter w;
  waiters_.push_back(&w);
  bool ready = w.cv.wait_until(lk, deadline, [&] { return w.conn != nullptr || w.slot; });
  if (!ready) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
    throw DbError(DbError::Kind::PoolTimeout,
                  "pool timed out while waiting for an open connection");
  }
  if (w.slot) return open_new(lk);
  auto c = std::move(w.conn);
  lk.unlock();
  if (test(c)) return lent(std::move(c));
  c.reset();
  lk.lock();
  // The slot of the dead connection is ours: open a fresh one in its place.
  return open_new(lk);
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  bool usable = true;
  if (conn->in_transaction()) {
    // A holder that dropped its connection mid-transaction must not leak the transaction
    // (and its lock) to the next caller.
    try {
      conn->exec_script("ROLLBACK");
    } catch (...) {
      usable = false;
    }
    if (conn->in_transaction()) usable = false;
  }
  std::vector<std::unique_ptr<Connection>> to_close;
  {
    std::lock_guard lk(mu_);
    auto now = Clock::now();
    if (!usable || closed_ || expired(*conn, now)) {
      to_close.push_back(std::move(conn));
      --open_;
      hand_slot_to_waiter_locked();
    } else if (!waiters_.empty()) {
      Waiter* w = waiters_.front();
      waiters_.pop_front();
      w->conn = std::move(conn);
      w->cv.notify_one();
    } else {
      idle_.push_back(Idle{std::move(conn), now});
    }
    auto reaped = reap_locked(now);
    for (auto& c : reaped) to_close.push_back(std::move(c));
  }
  // Connections close outside the lock.
}

void Pool::close() {
  std::vector<std::unique_ptr<Connection>> to_close;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& i : idle_) to_close.push_back(std::move(i.conn));
    open_ -= idle_.size();
    idle_.clear();
  }
  // Connections close outside the lock.
}

std::size_t Pool::open_connections() const {
  std::lock_guard lk(mu_);
  return open_;
}

std::size_t Pool::idle_connections() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

std::size_t Pool::waiting_callers() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

}  // namespace qm::db
