#pragma once
// Modules of the program: shared objects kept beside the executable and opened at run time,
// so that their libraries are loaded only when they are needed (the window with GTK and WebKit,
// the PDF reader with poppler and qpdf).

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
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

// A module whose entry hands out its table of functions: `const Table* entry(int abi,
// std::size_t table_size)`, null when the module was built for another table. `what` names the
// module in the errors ("the PDF reader module").
template <class Table>
std::expected<const Table*, std::string> load_module_table(const std::filesystem::path& file, const char* entry_symbol,
                                                           int abi, std::string_view what) {
  const std::string path = file.string();
  auto opened = open_module(file, entry_symbol);
  if (!opened) return std::unexpected("cannot load " + std::string(what) + " " + path + ": " + opened.error());
  using Entry = const Table* (*)(int, std::size_t);
  auto entry = reinterpret_cast<Entry>(opened->entry);
  const Table* table = entry ? entry(abi, sizeof(Table)) : nullptr;
  if (!table) {
    close_module(opened->handle);
    return std::unexpected(std::string(what) + " " + path + " belongs to another build of the program");
  }
  return table;
}

// The table of a module beside the program, opened by the first caller that needs it and kept
// for the rest of the run; a failed open is tried again by the next caller.
template <class Table>
class ModuleOnFirstUse {
 public:
  using Load = std::expected<const Table*, std::string> (*)(const std::filesystem::path&);
  constexpr ModuleOnFirstUse(const char* file, Load load) : file_(file), load_(load) {}

  std::expected<const Table*, std::string> get() {
    if (const Table* t = table_.load(std::memory_order_acquire)) return t;
    std::lock_guard lock(mutex_);
    if (const Table* t = table_.load(std::memory_order_acquire)) return t;
    auto t = load_(beside_program(file_));
    if (t) table_.store(*t, std::memory_order_release);
    return t;
  }

  // The table once get() has succeeded (callers holding something the module made).
  const Table& loaded() const { return *table_.load(std::memory_order_acquire); }

 private:
  const char* file_;
  Load load_;
  std::atomic<const Table*> table_{nullptr};
  std::mutex mutex_;
};

}  // namespace qm::proc
