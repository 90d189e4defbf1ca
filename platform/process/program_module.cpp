#include "platform/process/program_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace qm::proc {
namespace {

bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// A module cut short (a copy or an update that did not finish) is not refused by dlopen: the
// dynamic loader maps its segments and touches pages past the end of the file, which ends the
// process with SIGBUS. So the segments it would map must lie within the file. Anything that is
// not a 64-bit ELF file is left to dlopen, which refuses it with its own reason.
std::optional<std::string> cut_short(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> problem;
  struct stat st {};
  Elf64_Ehdr eh{};
  if (::fstat(fd, &st) == 0 && read_at(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    for (unsigned i = 0; i < eh.e_phnum && !problem; ++i) {
      Elf64_Phdr ph{};
      if (!read_at(fd, &ph, sizeof ph, eh.e_phoff + std::uint64_t{i} * sizeof ph))
        problem = "the file is cut short before its program headers end";
      else if (ph.p_type == PT_LOAD && (ph.p_filesz > size || ph.p_offset > size - ph.p_filesz))
        problem = "the file is cut short (" + std::to_string(size) + " bytes, its segments need " +
                  std::to_string(ph.p_offset + ph.p_filesz) + ")";
    }
  }
  ::close(fd);
  return problem;
}

}  // namespace

std::filesystem::path beside_program(std::string_view file) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(file);
  return exe.parent_path() / file;
}

std::expected<OpenedModule, std::string> open_module(const std::filesystem::path& file,
                                                     const char* entry_symbol) {
  const std::string path = file.string();
  if (auto problem = cut_short(path)) return std::unexpected(*problem);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : std::string("unknown error"));
  }
  return OpenedModule{handle, ::dlsym(handle, entry_symbol)};
}

void close_module(void* handle) {
  if (handle) ::dlclose(handle);
}

}  // namespace qm::proc
