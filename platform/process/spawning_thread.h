#pragma once
// The process's spawning thread: one thread that lives as long as the program and starts the
// children that must live as long as the program too.
//
// Linux ties a parent-death signal (prctl PR_SET_PDEATHSIG, which bubblewrap's
// --die-with-parent arms) to the *thread* that started the child, not to the process: a child
// started from a worker thread that then ends is killed although the program runs on. Started
// from this thread, such a child is killed when the program ends, and only then.
//
// The thread starts on first use with every signal blocked (process signals go to the threads
// that expect them) and is joined when the program's static objects are destroyed; work handed
// to it after that runs on the calling thread.

#include <functional>

namespace qm::proc {

// Runs `work` on the spawning thread and returns once it has run. `work` must not throw and
// must not wait for anything that itself needs the spawning thread.
void run_on_spawning_thread(const std::function<void()>& work);

// True on the spawning thread itself.
bool on_spawning_thread();

}  // namespace qm::proc
