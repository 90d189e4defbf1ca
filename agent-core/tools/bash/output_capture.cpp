/*
 * Collects a command's output as it is pushed and turns it into a short text for the model, a
 * longer one for display and, past 20000 bytes, a file on disk. Each push feeds a head that stops
 * growing, a tail trimmed from the front and, once open, the file. The head still holds all
 * earlier chunks when the file is opened, so opening late loses nothing. Finishing completes the
 * file from the tail, then reports its location or deletes it. It consumes the object, so it comes
 * once, after the last push.
 */
#include "agent-core/tools/bash/output_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>

#include <fmt/core.h>

#include "agent-core/tools/bash/bash_log.h"
#include "platform/ids/uuid.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"

namespace qm::bash_tool {
namespace {

// Newline-separated lines; a final line without a newline counts, a final newline starts none.
std::uint64_t count_lines(std::string_view s) {
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s)
    if (c == '\n') ++n;
  if (s.back() != '\n') ++n;
  return n;
}

// The end of `s` from the first character boundary at or after size - keep.
std::string_view last_bytes(std::string_view s, std::size_t keep) {
  if (s.size() <= keep) return s;
  return s.substr(text::utf8_ceil_boundary(s, s.size() - keep));
}

}  // namespace

// Units step by 1024 and the value is rounded to one decimal: 20000 gives "19.5 KB", and 1048575,
// one below the MB step, gives "1024.0 KB".
std::string format_byte_size(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
}

std::optional<std::string> create_private_dirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    // The root is skipped, not created: for /a/b the loop makes /a and then /a/b.
    if (cur == cur.root_path() || cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return fmt::format("{}: {}", cur.string(), std::strerror(err));
    // Something already has this name. It is accepted if stat, which follows links, finds a
    // folder, and its mode is left as it is.
    struct stat st {};
    if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fmt::format("{}: {}", cur.string(), std::strerror(ENOTDIR));
  }
  return std::nullopt;
}

OutputCapture::OutputCapture(SpillConfig config) : config_(std::move(config)) {}

OutputCapture::~OutputCapture() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputCapture::push(std::string_view chunk) {
  const std::size_t n = chunk.size();
  total_ += n;
  // Counts one line per push, whatever the chunk holds; finish() compares this with real newline
  // counts.
  lines_ += 1;
  bool in_head = false;
  if (!head_full_) {
    if (head_.size() + n > kHeadLimit) {
      // Stays set for good: with 65000 bytes held, a chunk of 1000 closes the head, and a later
      // chunk of 100 that would fit must not be added after the gap.
      head_full_ = true;
    } else {
      head_.append(chunk);
      in_head = true;
    }
  }
  tail_.append(chunk);
  // Trimming only above 8 MiB, down to at most 4 MiB, spares moving the kept bytes on every push.
  if (tail_.size() > kTailTrimAbove) tail_.erase(0, text::utf8_ceil_boundary(tail_, tail_.size() - kTailKeep));
  if (fd_ >= 0) {
    spill_write(chunk);
    return;
  }
  // A recorded error keeps later pushes from trying to create the file again.
  if (!spill_error_ && total_ > kModelShare && config_.has_location()) {
    open_spill();
    if (fd_ >= 0) {
      spill_write(head_);
      // The head already contains this chunk if it was accepted above. With 19000 bytes held, a
      // chunk of 60000 is refused by the head, so it is written separately here.
      if (!in_head) spill_write(chunk);
    }
  }
}

namespace {

// A spill file in a folder handed out on demand (a private folder under the shared temporary
// folder, which may be removed once empty and its name then taken by someone else): the folder
// is opened without following a link and must be this user's own, mode 0700, and the file is
// made inside that very folder. A folder removed between being handed out and the file being
// made is asked for again once. The descriptor, or the reason there is none.
std::expected<int, std::string> open_in_folder_on_demand(const SpillConfig& config, const std::string& name,
                                                         fs::path& folder) {
  std::string error = "cannot create a private temporary folder";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto made = config.folder_on_demand();
    if (!made) return std::unexpected(error);
    folder = *made;
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      error = fmt::format("{}: {}", folder.string(), std::strerror(errno));
      if (errno == ENOENT) continue;
      return std::unexpected(error);
    }
    struct stat st {};
    // The checks use the open descriptor, and the file is created through the same one, so both
    // concern the same folder even if the path is renamed meanwhile. Any group or other bit, as in
    // 0750, is refused.
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      ::close(dir);
      return std::unexpected(fmt::format("{}: not a private folder of this user", folder.string()));
    }
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved before close(), which may overwrite errno.
    int err = errno;
    ::close(dir);
    if (fd >= 0) return fd;
    error = fmt::format("{}: {}", (folder / name).string(), std::strerror(err));
    if (err != ENOENT) break;
  }
  return std::unexpected(error);
}

}  // namespace

void OutputCapture::open_spill() {
  std::string error;
  file_name_ = "bash-" + qm::uuid_v7() + ".txt";
  // A fixed folder wins over the callback, which is asked only when there is none.
  if (!config_.folder) {
    fs::path folder;
    auto fd = open_in_folder_on_demand(config_, file_name_, folder);
    if (fd) {
      fd_ = *fd;
      path_ = folder / file_name_;
    } else {
      error = fd.error();
    }
  } else if (auto e = create_private_dirs(*config_.folder)) {
    error = *e;
  } else {
    path_ = *config_.folder / file_name_;
    // A fresh, unguessable name created exclusively: never opens a file or link someone else
    // placed there.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) error = fmt::format("{}: {}", path_.string(), std::strerror(errno));
  }
  if (fd_ < 0) {
    log::warn(kLogTarget, "🖥️ [bash] Could not create spill file: {}", error);
    spill_error_ = error;
  }
}

// Small pieces gather in the buffer, and one larger than the buffer goes straight to the
// descriptor. The buffer is flushed first in that case, since the bytes would otherwise land out
// of order. After one failure every later call returns false.
bool OutputCapture::write_raw(std::string_view bytes) {
  if (write_failed_) return false;
  if (buffer_.size() + bytes.size() <= kSpillBuffer) {
    buffer_.append(bytes);
    return true;
  }
  if (!flush()) return false;
  if (bytes.size() <= kSpillBuffer) {
    buffer_.append(bytes);
    return true;
  }
  while (!bytes.empty()) {
    ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      write_failed_ = true;
      write_error_ = std::strerror(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

bool OutputCapture::flush() {
  if (write_failed_) return false;
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    ssize_t w = ::write(fd_, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      write_failed_ = true;
      write_error_ = std::strerror(errno);
      buffer_.clear();
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  buffer_.clear();
  return true;
}

void OutputCapture::spill_write(std::string_view chunk) {
  if (stopped_) return;
  // Bytes still allowed under the cap. A chunk that fits exactly does not stop the file; the next
  // non-empty one does, with a room of 0.
  const std::uint64_t room = written_ >= kSpillCap ? 0 : kSpillCap - written_;
  if (chunk.size() > room) {
    stopped_ = true;
    // Cut back to a whole character: with room for 2 bytes and a 3-byte character first, nothing
    // of the chunk is written.
    chunk = chunk.substr(0, text::utf8_floor_boundary(chunk, static_cast<std::size_t>(room)));
  }
  if (chunk.empty()) return;
  if (!write_raw(chunk)) {
    log::warn(kLogTarget, "🖥️ [bash] Spill write failed: {}", write_error_);
    stopped_ = true;
    return;
  }
  // Counts bytes accepted, including those still in the buffer, so finish() can tell how many
  // never reached the file.
  written_ += chunk.size();
}

CapturedOutput OutputCapture::finish() && {
  CapturedOutput out;
  out.total_bytes = total_;
  if (!head_full_) {
    out.display_text = head_;
  } else {
    out.display_text = head_ + "\n...\n" + std::string(last_bytes(tail_, kHeadLimit));
  }

  // At most 20000 bytes always fit the 65536-byte head, so the head is the whole output here.
  if (total_ <= kModelShare) {
    out.model_text = std::string(text::trim_ascii_end(head_));
  } else {
    // The head can be shorter than 5000 bytes, even empty, when an oversized chunk closed it
    // early.
    std::string_view head_part = std::string_view(head_).substr(
        0, text::utf8_floor_boundary(head_, std::min(head_.size(), kModelHead)));
    std::string_view tail_part = last_bytes(tail_, kModelTail);
    const std::uint64_t shown = count_lines(head_part) + count_lines(tail_part);
    // Guarded because one pushed chunk may hold many newlines, making the shown count larger than
    // lines_; the unsigned difference would wrap.
    const std::uint64_t omitted = lines_ > shown ? lines_ - shown : 0;
    out.model_text = fmt::format("{}\n\n... [{} lines omitted, {} total] ...\n\n{}", text::trim_ascii_end(head_part), omitted,
                                 format_byte_size(total_), text::trim_ascii_end(text::trim_ascii_start(tail_part)));
  }

  if (fd_ >= 0) {
    std::uint64_t lost = 0;
    bool ok = true;
    // The cap was reached without a write error, so the end of the output is added from the tail,
    // beyond the cap.
    if (stopped_ && !write_failed_) {
      std::string_view window = last_bytes(tail_, kTailKeep);
      const std::uint64_t missing = total_ > written_ ? total_ - written_ : 0;
      if (window.size() < missing) {
        // With 20 MiB of output and 12 MiB written, 8 MiB are missing; the window holds 4 MiB, so
        // 4 MiB are lost and the marker says so.
        lost = missing - window.size();
        ok = write_raw(fmt::format("\n\n[... {} bytes omitted (spill file cap reached); the last {} follow ...]\n\n",
                                   lost, format_byte_size(window.size()))) &&
             write_raw(window);
      } else if (missing > 0) {
        // The last `missing` bytes, their start moved forward to a character boundary.
        std::size_t start = text::utf8_ceil_boundary(window, window.size() - static_cast<std::size_t>(missing));
        ok = write_raw(window.substr(start));
      }
    }
    ok = ok && !write_failed_ && flush();
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd_) != 0 && ok) {
      ok = false;
      write_error_ = std::strerror(errno);
    }
    fd_ = -1;
    if (!ok) {
      log::warn(kLogTarget, "🖥️ [bash] Could not finish spill file: {}", write_error_);
      std::error_code ec;
      // An incomplete file is removed, so the note never points the model to it.
      fs::remove(path_, ec);
      spill_error_ = write_error_;
    } else {
      SpillInfo info;
      info.path = path_;
      info.lost_bytes = lost;
      if (config_.scheme) {
        info.location = *config_.scheme + "://" + file_name_;
      } else {
        info.location = path_.string();
        out.location_is_path = true;
      }
      out.spill = std::move(info);
    }
  }
  if (total_ > kModelShare && !out.spill && !spill_error_ && !config_.has_location())
    spill_error_ = "no spill location is configured";
  out.spill_error = spill_error_;
  out.truncated = total_ > kModelShare;
  return out;
}

std::string spill_note(const CapturedOutput& out) {
  if (!out.truncated) return "";
  // Tested before the general spill case, which words its note for a file with a gap.
  if (out.spill && out.spill->lost_bytes == 0)
    return fmt::format("\n[full output ({}) saved to {} -- use the read tool with offset/limit to view it]",
                       format_byte_size(out.total_bytes), out.spill->location);
  if (out.spill)
    return fmt::format(
        "\n[output ({}) saved to {}, except {} in the middle that exceeded the file cap (marked in the file) -- use "
        "the read tool with offset/limit to view it]",
        format_byte_size(out.total_bytes), out.spill->location, format_byte_size(out.spill->lost_bytes));
  if (out.spill_error)
    return fmt::format(
        "\n[the full output could not be saved ({}); only the lines above are available -- re-run with a filter "
        "such as grep, head, or tail]",
        *out.spill_error);
  return "";
}

}  // namespace qm::bash_tool
