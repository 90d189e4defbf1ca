#include "src/services/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "platform/runtime/jobs.h"
#include "src/services/daily_log_file.h"
#include "src/services/log_filter.h"
#include "src/services/utf8_check.h"

namespace qm::log {
namespace {

// The environment variable of the logging facility that supplies the initial directives.
constexpr const char* kFilterEnv = "SPDLOG_LEVEL";

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

std::string_view level_label(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    case spdlog::level::err: return "ERROR";
    default: return "ERROR";
  }
}

// A small sequential number per thread, stable for the thread's life, as log lines show it.
uint64_t this_thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t number = next.fetch_add(1);
  return number;
}

// One record per line: UTC time with microseconds, the level right-aligned in five
// characters, the thread (file only), the target and the message.
class RecordFormatter final : public spdlog::formatter {
 public:
  explicit RecordFormatter(bool thread_ids) : thread_ids_(thread_ids) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    auto since = msg.time.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    if (micros < 0) {
      secs -= seconds(1);
      micros += 1000000;
    }
    // Records come many to a second: the date and time up to the second are formatted once
    // per second and thread, and only the microseconds for each record.
    thread_local std::int64_t cached_secs = std::numeric_limits<std::int64_t>::min();
    thread_local char cached[32];
    thread_local std::size_t cached_len = 0;
    if (secs.count() != cached_secs) {
      std::time_t t = static_cast<std::time_t>(secs.count());
      std::tm tm{};
      gmtime_r(&t, &tm);
      auto end = fmt::format_to_n(cached, sizeof cached, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      cached_len = std::min(end.size, sizeof cached);
      cached_secs = secs.count();
    }
    dest.append(cached, cached + cached_len);
    char digits[8] = {0, 0, 0, 0, 0, 0, 'Z', ' '};
    for (int i = 5; i >= 0; --i, micros /= 10) digits[i] = static_cast<char>('0' + micros % 10);
    dest.append(digits, digits + sizeof digits);
    msg.color_range_start = dest.size();
    std::string_view label = level_label(msg.level);
    dest.append(label.data(), label.data() + label.size());
    msg.color_range_end = dest.size();
    if (thread_ids_) fmt::format_to(std::back_inserter(dest), " ThreadId({:02})", this_thread_number());
    dest.push_back(' ');
    dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
    dest.push_back(':');
    dest.push_back(' ');
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<RecordFormatter>(thread_ids_);
  }

 private:
  bool thread_ids_;
};

// The console's output: each record as RecordFormatter writes it without the thread, the
// level in the usual ANSI console colours when colour is on. Records written together go out
// in one write and one flush.
class Console {
 public:
  Console(std::FILE* file, bool colour) : file_(file), colour_(colour), discards_(is_null_device(file)) {}

  // A console that is the null device (where a desktop launcher sends it) is not written at
  // all: a turn's records would cost it a system call each for nothing.
  bool discards() const noexcept { return discards_; }

  void append(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out) {
    spdlog::memory_buf_t formatted;
    format_.format(msg, formatted);
    const std::size_t from = msg.color_range_start, to = msg.color_range_end;
    if (!colour_ || to <= from) {
      out.append(formatted.data(), formatted.data() + formatted.size());
      return;
    }
    const std::string_view code = colour_code(msg.level), reset = "\033[m";
    out.append(formatted.data(), formatted.data() + from);
    out.append(code.data(), code.data() + code.size());
    out.append(formatted.data() + from, formatted.data() + to);
    out.append(reset.data(), reset.data() + reset.size());
    out.append(formatted.data() + to, formatted.data() + formatted.size());
  }

  void write(const spdlog::memory_buf_t& bytes) {
    std::lock_guard lock(mu_);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

 private:
  static std::string_view colour_code(spdlog::level::level_enum l) {
    switch (l) {
      case spdlog::level::trace: return "\033[37m";
      case spdlog::level::debug: return "\033[36m";
      case spdlog::level::info: return "\033[32m";
      case spdlog::level::warn: return "\033[33m\033[1m";
      case spdlog::level::err: return "\033[31m\033[1m";
      case spdlog::level::critical: return "\033[1m\033[41m";
      default: return "\033[m";
    }
  }

  static bool is_null_device(std::FILE* file) {
    struct stat out{}, null{};
    const int fd = file ? ::fileno(file) : -1;
    return fd >= 0 && ::fstat(fd, &out) == 0 && S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
  }

  std::FILE* file_;
  bool colour_;
  bool discards_;
  RecordFormatter format_{false};
  std::mutex mu_;
};

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return Level::Off;
  }
}

// Code that logs through spdlog's own default logger (spdlog::info(...)) reaches the pipeline
// through this sink: same filter, same outputs. Such records carry the application's target.
class ForwardSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    std::string_view target = msg.logger_name.size() > 0
                                  ? std::string_view(msg.logger_name.data(), msg.logger_name.size())
                                  : kAppTarget;
    write(from_spdlog(msg.level), target, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// The day's file is written by a job of its own (rt::app_jobs(), started with the logger). A
// record costs its caller the formatting and a copy; the file system's write (and the check
// that the file is still there) is the writer's, once for all the records of a gathering time,
// so the threads of a turn that log side by side neither wait for the disk nor queue on the
// file's lock. The gathering time is longer than a turn's set-up: the writer wakes once when
// the turn's first record comes and writes once after it, instead of waking and writing on the
// cores the turn needs while it is still preparing its request. Records keep their order. An
// error record is written before its caller goes on, so the last words before a fatal failure
// reach the file. When the job ends (exit cancels it, or the process's end stops it) it writes
// what is left, and later records are written by their callers.
class FileWriter {
 public:
  explicit FileWriter(DailyLogFile& file) : file_(file) {}

  // Starts the writing job; until it runs, records wait in the buffer (an error record or a
  // flush writes them at once).
  void start() {
    rt::app_jobs().spawn([this](const rt::CancellationToken& job) { run(job); }, "qm-log-writer");
  }

  void append(std::string_view bytes, bool wait) {
    std::unique_lock lock(mu_);
    // A writer that cannot keep up holds back its callers rather than the memory growing. The
    // writer was told to hurry when the buffer passed kWriteSoon, long before it is full.
    written_cv_.wait(lock, [&] { return pending_.size() < kMaxPending || !running_ || stopped_; });
    pending_.append(bytes);
    const std::uint64_t mine = ++appended_;
    // No writer (gone, or not running yet while this record must not wait or the buffer is
    // full): the caller writes, under the lock, so nothing of the writer's is in flight.
    if (stopped_ || (!running_ && (wait || pending_.size() >= kMaxPending))) {
      write_pending_locked();
      return;
    }
    // Woken once per run of records, and after the lock is let go, so that the writer does
    // not wake into a lock its caller still holds.
    bool wake = std::exchange(idle_, false);
    // A large run of records (a flood at a verbose level) goes out before the gathering time
    // is over, so that it neither holds much memory nor fills the buffer.
    if (running_ && !urgent_ && pending_.size() >= kWriteSoon) {
      urgent_ = true;
      wake = true;
    }
    if (wait && running_) {
      urgent_ = true;
      wake_.notify_one();
      written_cv_.wait(lock, [&] { return written_ >= mine || stopped_; });
      return;
    }
    lock.unlock();
    if (wake) wake_.notify_one();
  }

  // Returns once every record appended before the call is in the file.
  void flush() {
    std::unique_lock lock(mu_);
    const std::uint64_t upto = appended_;
    if (written_ >= upto) return;
    if (!running_) {
      write_pending_locked();
      return;
    }
    urgent_ = true;
    wake_.notify_one();
    written_cv_.wait(lock, [&] { return written_ >= upto || stopped_; });
  }

  // The process's end: the job writes what is left and ends; from then on, or if it never
  // ran, the callers write.
  void stop() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    wake_.notify_one();
    if (running_) written_cv_.wait(lock, [&] { return stopped_; });
    stopped_ = true;
    write_pending_locked();
  }

 private:
  static constexpr std::size_t kMaxPending = 4u << 20;
  static constexpr std::size_t kWriteSoon = 256u << 10;
  static constexpr std::chrono::milliseconds kGather{50};

  // With mu_ held and no batch of the writer's in flight.
  void write_pending_locked() {
    if (!pending_.empty()) (void)file_.write(pending_);  // records the file cannot take are dropped
    pending_.clear();
    written_ = appended_;
    written_cv_.notify_all();
  }

  void run(const rt::CancellationToken& job) {
    // Registered before the lock is taken: a job already cancelled runs this at once.
    auto cancelled = job.on_cancel([this] {
      std::lock_guard lock(mu_);
      stopping_ = true;
      wake_.notify_one();
    });
    std::string batch;
    std::unique_lock lock(mu_);
    if (stopped_) return;
    running_ = true;
    for (;;) {
      if (pending_.empty()) {
        if (stopping_) break;
        idle_ = true;
        wake_.wait(lock, [&] { return !pending_.empty() || stopping_; });
        idle_ = false;
        continue;
      }
      // The records that follow the first come within the gathering time and go out with it.
      wake_.wait_for(lock, kGather, [&] { return urgent_ || stopping_; });
      urgent_ = false;
      batch.clear();
      batch.swap(pending_);
      const std::uint64_t upto = appended_;
      lock.unlock();
      (void)file_.write(batch);  // records the file cannot take are dropped; the next batch tries again
      lock.lock();
      written_ = upto;
      written_cv_.notify_all();
    }
    // Nothing is left, under the same lock: every later record is its caller's to write.
    running_ = false;
    stopped_ = true;
    written_cv_.notify_all();
  }

  DailyLogFile& file_;
  std::mutex mu_;
  std::condition_variable wake_, written_cv_;
  std::string pending_;
  std::uint64_t appended_ = 0, written_ = 0;
  bool running_ = false, idle_ = false, urgent_ = false, stopping_ = false, stopped_ = false;
};

struct Pipeline {
  std::shared_mutex filter_mu;
  LevelFilter filter;
  std::atomic<int> max_level{static_cast<int>(Level::Info)};
  std::unique_ptr<Console> console;
  std::unique_ptr<DailyLogFile> file;
  std::unique_ptr<FileWriter> writer;
  RecordFormatter file_format{true};
};

// Set once by init_logger and never freed: records may be written until the process ends.
std::atomic<Pipeline*> g_pipeline{nullptr};
std::mutex g_init_mu;

// A value that is not text at all (invalid UTF-8) does not count as set.
bool colour_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0' || !services::check_utf8(v).has_value();
}

LevelFilter initial_filter() {
  if (const char* env = std::getenv(kFilterEnv)) {
    if (auto f = LevelFilter::parse(env)) return *f;
  }
  return *LevelFilter::parse("info");
}

bool pipeline_enabled(Level level, std::string_view target) noexcept {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p || level == Level::Off) return false;
  if (static_cast<int>(level) < p->max_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(p->filter_mu);
  return p->filter.enabled(level, target);
}

void pipeline_emit_lines(Level level, std::string_view target, std::span<const std::string_view> messages) noexcept {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return;
  try {
    spdlog::memory_buf_t console, file;
    const bool to_console = !p->console->discards();
    for (const std::string_view message : messages) {
      spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                   spdlog::string_view_t(message.data(), message.size()));
      if (to_console) p->console->append(msg, console);
      p->file_format.format(msg, file);
    }
    if (to_console) {
      try {
        p->console->write(console);
      } catch (...) {
      }
    }
    p->writer->append(std::string_view(file.data(), file.size()), level >= Level::Error);
  } catch (...) {
  }
}

void pipeline_emit(Level level, std::string_view target, std::string_view message) noexcept {
  pipeline_emit_lines(level, target, std::span<const std::string_view>(&message, 1));
}

const Sink kPipelineSink{&pipeline_enabled, &pipeline_emit, &pipeline_emit_lines};

std::atomic<bool> g_console_to_stderr{false};
}  // namespace

void set_console_to_stderr(bool to_stderr) { g_console_to_stderr.store(to_stderr); }

std::expected<void, std::string> init_logger(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));

  bool colour = colour_wanted();
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->file = std::make_unique<DailyLogFile>(folder, std::string(kBackendLogPrefix));
  pipeline->writer = std::make_unique<FileWriter>(*pipeline->file);
  pipeline->filter = initial_filter();
  pipeline->max_level.store(static_cast<int>(pipeline->filter.max_level()));

  std::lock_guard lock(g_init_mu);
  if (g_pipeline.load(std::memory_order_acquire) != nullptr)
    return std::unexpected(std::string("Logger already initialized"));
  pipeline->console = std::make_unique<Console>(g_console_to_stderr.load() ? stderr : stdout, colour);
  Level max_level = pipeline->filter.max_level();
  Pipeline* installed = pipeline.release();
  g_pipeline.store(installed, std::memory_order_release);
  install_sink(&kPipelineSink);
  installed->writer->start();
  // The writer ends with the process's static objects at the latest; records written after
  // that (by other objects' destructors) go to the file directly.
  static struct StopWriter {
    ~StopWriter() {
      if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) p->writer->stop();
    }
  } stop_writer;

  // spdlog's default logger forwards into the pipeline, pre-filtered at the most verbose level
  // the filter lets through so that dropped records cost no formatting.
  auto forward = std::make_shared<spdlog::logger>("", std::make_shared<ForwardSink>());
  forward->set_level(to_spdlog(max_level));
  spdlog::set_default_logger(forward);

  info(kLoggerTarget, "Logger initialized successfully");
  info(kLoggerTarget, "Log directory: {}", folder.string());
  // What was said before the pipeline existed follows, in its order.
  replay_early_records();
  return {};
}

std::expected<void, std::string> apply_log_level(std::string_view level) {
  if (level != "trace" && level != "debug" && level != "info" && level != "warn" &&
      level != "error")
    return std::unexpected(fmt::format("Invalid log level: {}", level));
  auto filter = LevelFilter::parse(level);
  if (!filter) return std::unexpected(filter.error());
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return std::unexpected(std::string("Logger not initialized"));
  {
    std::unique_lock lock(p->filter_mu);
    p->filter = std::move(*filter);
    p->max_level.store(static_cast<int>(p->filter.max_level()), std::memory_order_relaxed);
    spdlog::default_logger_raw()->set_level(to_spdlog(p->filter.max_level()));
  }
  info(kLoggerTarget, "Log level changed to: {}", level);
  return {};
}

void flush() {
  if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) p->writer->flush();
}

void with_file_writes_paused(void (*fn)(void*), void* arg) {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) {
    fn(arg);
    return;
  }
  p->writer->flush();
  std::lock_guard lock(p->file->mutex());
  fn(arg);
}

}  // namespace qm::log
