// Ending a process at once, for programs whose last work is done while threads they cannot
// interrupt (look-ups inside the resolver) may still run or at least still exist.
#pragma once

namespace korvelin {

// Writes out every buffered C stream and ends the process with `status` at once: no destructors
// of static objects, no atexit handlers, no joining of threads, so nothing is torn down under a
// thread that still runs, and an idle thread costs nothing to leave. In a build with the leak
// checker the check runs first, as at a normal exit. Never returns.
[[noreturn]] void EndProcessAtOnce(int status);

}  // namespace korvelin
