#pragma once
// Modules of the program: shared objects kept beside the executable and opened at run time,
// so that their libraries are loaded only when they are needed (the window with GTK and WebKit,
// the PDF reader with poppler and qpdf).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::proc {

// `file` in the folder of the running program (the bare name when that folder is unknown, so
// that the dynamic loader's own search applies).
std::filesystem::path beside_program(std::string_view file);

struct OpenedModule {
  void* handle = nullptr;  // give it to close_module when the module is not kept
  void* entry = nullptr;   // the entry symbol's address; null when the module lacks it
};

// Opens `file` (its symbols resolved now and kept to itself) and looks up `entry_symbol`. The
// error is the reason alone, for the caller to put into its own message: the file is missing,
// is not a shared object, is cut short, or needs what is not there. A file cut short is refused
// before the dynamic loader maps it, which would otherwise end the process with SIGBUS.
std::expected<OpenedModule, std::string> open_module(const std::filesystem::path& file,
                                                     const char* entry_symbol);

void close_module(void* handle);

}  // namespace qm::proc
