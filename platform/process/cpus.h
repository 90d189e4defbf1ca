#pragma once
// The processors this process may run on: its CPU affinity set (taskset, cgroup cpusets,
// container limits that pin cores), not the machine's count. Worker pools sized by the machine
// put eight threads on two allowed cores, where they only wait for each other.

namespace qm::proc {

// The number of CPUs in the process's affinity set; the machine's count when the set cannot
// be read; never 0.
unsigned usable_cpu_count();

}  // namespace qm::proc
