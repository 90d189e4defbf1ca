#include "platform/process/cpus.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace qm::proc {

unsigned usable_cpu_count() {
  // The set is allocated for more CPUs than cpu_set_t holds, doubling on EINVAL, so that
  // machines with over 1024 CPUs are counted too.
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (errno != EINVAL) break;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1u;
}

}  // namespace qm::proc
