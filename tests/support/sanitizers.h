#pragma once
// Whether this process runs under AddressSanitizer. Asked at run time: the sanitizer builds
// instrument the program's own code but not the tests', so the compiler's __SANITIZE_ADDRESS__
// is not defined where a test reads it, while the runtime is linked into every test program.

extern "C" void __asan_init() __attribute__((weak));

namespace qm::test {

inline bool under_address_sanitizer() { return &__asan_init != nullptr; }

}  // namespace qm::test
