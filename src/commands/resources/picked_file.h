#pragma once
// A file that the user picked on the machine, named by a full path, opened for the commands
// that read it: whole (refused over the whole-read limit before a byte is read) or in place by
// a reader that opens the same file again through its descriptor.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/fs/file_open.h"

namespace qm::commands {

// The system's message for `err` with its number: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Opened without blocking, so a named pipe answers at once instead of holding the command, and
// refused unless it is a regular file. The error is the cause: the system's message with its
// number ("No such file or directory (os error 2)") or "not a regular file (named pipe)".
std::expected<fsys::Fd, std::string> open_picked_file(const std::string& path);

// The whole file at `path`; the cause as above, or the whole-read limit's refusal.
std::expected<std::string, std::string> read_picked_file(const std::string& path);

// The text of the open PDF `fd`, read in place by the PDF reader. A file that the reader would
// have to rebuild (no sound cross-reference at its end) is refused when it is larger than the
// whole-read limit: rebuilding reads all of it, which for gigabytes takes minutes.
std::expected<std::string, std::string> pdf_text_in_place(int fd);

// The name under which a reader opens the file of `fd` itself again, whatever happens to the
// path that led to it meanwhile.
std::string descriptor_path(int fd);

}  // namespace qm::commands
