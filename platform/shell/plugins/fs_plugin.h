#pragma once
// The file-system plug-in's commands, confined to its scope. Arguments are camelCase JSON
// objects: {"path": ..., "options": {"baseDir": "appdata", "recursive": true, ...}}; the
// write commands also take raw bytes with the path in the "path" header (percent-encoded).
//
//   exists, stat, lstat, size, read_dir, read_file, read_text_file, read_text_file_lines,
//   mkdir, create, write_file, write_text_file, remove, rename, copy_file, truncate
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
