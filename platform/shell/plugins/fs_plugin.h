#pragma once
// The file-system plug-in's commands, confined to its scope. Arguments are camelCase JSON
// objects: {"path": ..., "options": {"baseDir": "appdata", "recursive": true, ...}}; the
// write commands also take raw bytes with the path in the "path" header (percent-encoded).
//
//   exists, stat, lstat, size, read_dir, read_file, read_text_file, read_text_file_lines,
//   mkdir, create, write_file, write_text_file, remove, rename, copy_file, truncate
//
// No command leaves the scope through a link: every path is checked as written and at its
// real place; folders are opened one component at a time following no link; files are opened
// without following a last link and without blocking, and only regular files are read or
// written ("not a regular file (named pipe)", "symbolic link not followed"). A link inside
// that leads to a file inside reads and writes that file; lstat, remove and rename act on
// the link itself. Whole-file writes and copies go through a new temporary file beside the
// target, renamed over it.
//
// The handle-based commands (open, read, write, seek, fstat, ftruncate,
// read_text_file_lines_next) and watch/unwatch answer "<command> is not supported".

#include <string_view>

#include "platform/shell/ipc.h"
#include "platform/shell/plugins/fs_scope.h"

namespace qm::shell::fsplugin {

// `command` is the bare name ("read_text_file"). Never throws; errors come back as text.
ipc::Response invoke(const Scope& scope, std::string_view command, const ipc::Request& request);

}  // namespace qm::shell::fsplugin
