// The child-process transport: one JSON-RPC message per line on the child's standard input
// and output. The child runs in a process group of its own, which closing ends.

#include <climits>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent-core/judgment/review/redact.h"
#include "agent-core/mcp/transport.h"
#include "platform/json/capped.h"
#include "platform/json/write.h"
#include "platform/text/utf8_lossy.h"
#include "platform/log/log.h"
#include "platform/process/child.h"
#include "platform/runtime/jobs.h"

namespace qm::mcp::detail {
namespace {

constexpr const char* kStdioLog = "quillmere_agent_core::mcp::transport";
// Standard error is only logged; a line longer than this is cut in the log.
constexpr std::size_t kMaxStderrLine = 4096;
// A write to a child that stopped reading its input ends at this limit.
constexpr std::chrono::seconds kWriteLimit{30};
// The room a message's line starts with: a tool call's request fits without growing it.
constexpr std::size_t kLineReserve = 512;

class StdioTransport final : public Transport, public std::enable_shared_from_this<StdioTransport> {
 public:
  StdioTransport(proc::Child child, const McpLimits& limits, std::string label)
      : child_(std::move(child)), max_(limits.max_message_bytes), label_(std::move(label)) {}

  ~StdioTransport() override { close(); }

  void start(Sink sink) override {
    sink_ = std::move(sink);
    // Once the program is shutting down no job starts: the child is ended at once instead.
    if (rt::app_jobs().token().is_cancelled()) return;
    {
      std::lock_guard lock(done_mu_);
      reader_started_ = true;
    }
    auto self = shared_from_this();
    token_ = rt::app_jobs().spawn([self](const CancellationToken& t) { self->read_loop(t); },
                                  "qm-mcp-stdio");
  }

  McpResult<void> send(const Json& message, const CancellationToken& token) override {
    return send(message, token, rt::kNoDeadline);
  }

  McpResult<void> send(const Json& message, const CancellationToken& token, rt::Deadline deadline) override {
    // One buffer sized for a usual request, written straight from the tree; text that is not
    // UTF-8 is left to dump(), which replaces it.
    std::string line;
    line.reserve(kLineReserve);
    if (!qm::json::append_dump(line, message)) line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    return write_line(std::move(line), token, deadline);
  }

  // The request written straight from its parts, without building its message first.
  McpResult<void> send_request(std::int64_t id, const std::string& method, const Json& params, bool progress_token,
                               const CancellationToken& token, rt::Deadline deadline) override {
    std::string line;
    line.reserve(kLineReserve);
    if (!write_request_text(line, id, method, params, progress_token))
      return send(request_message(id, method, params, progress_token), token, deadline);
    line += '\n';
    return write_line(std::move(line), token, deadline);
  }

  void close() override {
    token_.cancel();
    if (!started()) {
      end_child();
      return;
    }
    std::unique_lock lock(done_mu_);
    if (reader_thread_ == std::this_thread::get_id()) return;  // the reader ends the child itself
    // The reader ends the group within its grace period; the bound only guards against a
    // reader job the program refused to start while it was shutting down.
    done_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
  }

 private:
  bool started() const {
    std::lock_guard lock(done_mu_);
    return reader_started_;
  }

  // Writes one whole line (its newline included) under the write lock.
  McpResult<void> write_line(std::string line, const CancellationToken& token, rt::Deadline deadline) {
    const rt::Deadline limit = rt::deadline_in(kWriteLimit);
    std::lock_guard lock(write_mu_);
    if (killed_) return std::unexpected(McpError::make("Transport closed", McpError::Kind::Closed));
    // A message cut short by its sender's stop is ended here as a malformed line, so that this
    // one starts on a line of its own instead of being read as the rest of that one.
    const std::size_t ending = cut_ ? 1 : 0;
    if (cut_) line.insert(line.begin(), '\n');
    const std::size_t written = write_pieces(line, token, deadline, limit);
    if (written >= ending) cut_ = written > ending && written < line.size();
    if (written == line.size()) return {};
    if (token.is_cancelled() || rt::Clock::now() >= deadline)
      return std::unexpected(McpError::make("task cancelled for reason <unknown>", McpError::Kind::Cancelled));
    return std::unexpected(McpError::make("Transport send error: the server stopped reading its input",
                                          McpError::Kind::Closed));
  }

  void end_child() {
    std::lock_guard lock(write_mu_);
    if (killed_) return;
    killed_ = true;
    child_.close_stdin();
    child_.kill_group();
  }

  // Writes `bytes` in pieces the pipe takes whole or not at all (at most PIPE_BUF bytes), so
  // that a stop between two pieces leaves a known count written; returns that count. Each
  // piece is tried first without waiting: the wait for room (until the sender stops or its
  // `deadline` passes, the connection closes or `limit`) is set up only for a server that let
  // the pipe fill up.
  std::size_t write_pieces(std::string_view bytes, const CancellationToken& token, rt::Deadline deadline,
                           rt::Deadline limit) {
    static const CancellationToken kNoWait = [] {
      CancellationToken t;
      t.cancel();
      return t;
    }();
    std::optional<CancellationToken> wait;
    std::optional<CancellationToken::Registration> on_close;
    std::size_t written = 0;
    while (written < bytes.size()) {
      std::string_view piece = bytes.substr(written, PIPE_BUF);
      if (!child_.write_stdin(piece, kNoWait)) {
        if (!wait) {
          wait = deadline == rt::kNoDeadline ? token.child() : token.child(deadline);
          on_close.emplace(token_.on_cancel([t = *wait] { t.cancel(); }));
        }
        if (!child_.write_stdin(piece, *wait, limit)) break;
      }
      written += piece.size();
    }
    return written;
  }

  void read_loop(const CancellationToken& token) {
    {
      std::lock_guard lock(done_mu_);
      reader_thread_ = std::this_thread::get_id();
    }
    McpError why = McpError::make("Transport closed", McpError::Kind::Closed);
    std::string out_partial, err_partial;
    bool err_skipping = false;
    while (true) {
      auto chunk = child_.read(token);
      if (!chunk) {
        if (chunk.error() == rt::WaitStatus::Cancelled) why = McpError::make("Transport closed", McpError::Kind::Closed);
        else why = McpError::make("Transport closed: the server process ended its output", McpError::Kind::Closed);
        break;
      }
      if (chunk->stream == proc::Stream::Stderr) {
        log_stderr(chunk->data, err_partial, err_skipping);
        continue;
      }
      if (auto refused = take_lines(chunk->data, out_partial)) {
        why = std::move(*refused);
        break;
      }
    }
    end_child();
    if (sink_.closed) sink_.closed(why);
    sink_ = Sink{};  // drops what the callbacks hold
    {
      std::lock_guard lock(done_mu_);
      done_ = true;
    }
    done_cv_.notify_all();
  }

  // Splits complete lines off and hands each on as it is parsed, the read's end after them;
  // gives the reason to close the connection when an unfinished line grew too long or a line
  // nested too deeply (the messages before it are still handed on).
  std::optional<McpError> take_lines(std::string_view data, std::string& partial) {
    auto hand_on = [&](Json m) {
      if (sink_.message_of_read) sink_.message_of_read(std::move(m));
      else if (sink_.message) sink_.message(std::move(m));
    };
    auto refused = take_lines_into(data, partial, hand_on);
    if (sink_.read_ended) sink_.read_ended();
    return refused;
  }

  template <class HandOn>
  std::optional<McpError> take_lines_into(std::string_view data, std::string& partial, HandOn& hand_on) {
    while (!data.empty()) {
      auto nl = data.find('\n');
      if (nl == std::string_view::npos) {
        if (partial.size() + data.size() > max_) return oversized();
        partial.append(data);
        return std::nullopt;
      }
      if (partial.size() + nl > max_) return oversized();
      std::string_view line = data.substr(0, nl);
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      data.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") == std::string_view::npos) {
        partial.clear();
        continue;
      }
      if (auto msg = parse_message(line)) {
        hand_on(std::move(*msg));
      } else if (msg.error() == Unreadable::TooDeep) {
        return too_deep_error();
      } else {
        log::warn(kStdioLog, "MCP server '{}' sent a line that is not JSON; skipped ({} bytes)", label_,
                  line.size());
        if (sink_.read_ended) sink_.read_ended();  // what came before the fault is handled before it
        if (sink_.fault) sink_.fault(not_a_message(line));
      }
      partial.clear();
    }
    return std::nullopt;
  }

  McpError oversized() const {
    return McpError::make(fmt::format("Transport closed: a message from the server exceeded {} bytes", max_),
                          McpError::Kind::Closed);
  }

  void log_stderr(std::string_view data, std::string& partial, bool& skipping) {
    while (!data.empty()) {
      auto nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      if (!skipping) {
        std::size_t room = kMaxStderrLine - partial.size();
        partial.append(piece.substr(0, room));
        if (piece.size() > room) skipping = true;
      }
      if (nl == std::string_view::npos) return;
      data.remove_prefix(nl + 1);
      log::debug(kStdioLog, "MCP server '{}' stderr: {}", label_, partial);
      partial.clear();
      skipping = false;
    }
  }

  proc::Child child_;
  std::size_t max_;
  std::string label_;
  Sink sink_;
  CancellationToken token_;
  std::mutex write_mu_;
  bool killed_ = false;
  bool cut_ = false;  // the last message written stopped part-way
  mutable std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool reader_started_ = false;
  bool done_ = false;
  std::thread::id reader_thread_;
};

std::string shown_command(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return review::redact_secrets(s);
}

}  // namespace

std::shared_ptr<Transport> make_stdio_transport(const StdioLaunch& launch, const McpLimits& limits,
                                                std::string label, McpError* error) {
  proc::SpawnOptions opts;
  opts.argv = launch.argv;
  opts.env = launch.env;
  opts.inherit_env = false;
  if (!launch.cwd.empty()) opts.cwd = launch.cwd;
  // The server outlives the thread that connected it; it ends with its connection.
  opts.outlive_calling_thread = true;
  auto child = proc::Child::spawn(opts);
  if (!child) {
    *error = McpError::make(child.error()).wrap("Failed to create STDIO transport for: " +
                                                 shown_command(launch.argv));
    return nullptr;
  }
  return std::make_shared<StdioTransport>(std::move(*child), limits, std::move(label));
}

bool write_request_text(std::string& out, std::int64_t id, const std::string& method, const Json& params,
                        bool progress_token) {
  using qm::json::append_dump;
  using qm::json::append_integer;
  using qm::json::append_string;
  out += "{\"id\":";
  append_integer(out, id);
  out += ",\"jsonrpc\":\"2.0\",\"method\":";
  if (!append_string(out, method)) return false;
  if (!progress_token) {
    if (!params.is_null()) {
      out += ",\"params\":";
      if (!append_dump(out, params)) return false;
    }
    out += '}';
    return true;
  }
  // The token's member goes where the sorted tree would keep it; params that are no object
  // are replaced by one, as request_message() does. Params with a "_meta" of their own are
  // left to the tree, which merges the token into it.
  if (params.is_object() && params.contains("_meta")) return false;
  out += ",\"params\":{";
  bool first = true;
  bool token_written = false;
  auto write_token = [&] {
    if (!first) out += ',';
    first = false;
    out += "\"_meta\":{\"progressToken\":";
    append_integer(out, id);
    out += '}';
    token_written = true;
  };
  if (params.is_object()) {
    for (const auto& [key, value] : *params.get_ptr<const Json::object_t*>()) {
      if (!token_written && key > "_meta") write_token();
      if (!first) out += ',';
      first = false;
      if (!append_string(out, key)) return false;
      out += ':';
      if (!append_dump(out, value)) return false;
    }
  }
  if (!token_written) write_token();
  out += "}}";
  return true;
}

std::string not_a_message(std::string_view text) {
  return text::is_valid_utf8(text) ? "the server sent a message that is not JSON"
                                   : "the server sent a message that is not valid UTF-8";
}

std::expected<Json, Unreadable> parse_message(std::string_view text) {
  // Most messages are plain (ASCII text, integers): read in one pass; the rest by nlohmann.
  if (auto plain = qm::json::parse_plain(text)) return std::move(*plain);
  try {
    return qm::json::parse_capped(text);
  } catch (const qm::json::TooDeep&) {
    return std::unexpected(Unreadable::TooDeep);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(Unreadable::NotJson);
  }
}

McpError too_deep_error() {
  return McpError::make(
      fmt::format("Transport closed: a message from the server is nested {} levels deep or more", qm::json::kMaxDepth),
      McpError::Kind::Closed);
}

}  // namespace qm::mcp::detail
