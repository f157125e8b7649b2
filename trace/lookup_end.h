// The end of a process that looks names up. A look-up cannot be interrupted, so the ones still
// under way when a program is done (jobs on LookupPool::Shared(): reverse names, AS numbers and
// places; and the threads of host-name queries that were abandoned) must end before it returns
// from main, which tears down what they use (the pool, the resolver, the C library's state).
//
// They end within a known time because the program bounds each of them: LimitReverseLookupWait
// at start, and the same time-out for the AS queries. Each name server (three at the most, the
// resolver's limit) is then asked once and given the time-out rounded up to whole seconds; a
// pool job asks at most two questions (an AS job: the origin, then the AS's name).
//
// Threading: call once, from the thread that returns from main, after the runs that start
// look-ups have ended.
#pragma once

namespace korvelin {

// The longest the look-ups of a program may still take when every wait is at most `timeout_ms`:
// two questions of three servers, each given `timeout_ms` in whole seconds, and half a second
// for the rest (the hosts file, sockets, a loaded machine).
int LookupEndWaitMs(int timeout_ms);

// Drops the shared pool's queued jobs and waits up to LookupEndWaitMs(timeout_ms) for its running
// jobs and for every host-name query thread (HostNameQuery::ActiveLookups) to end; true when none
// is left and the process may return from main. False only when a name service ignores the bound
// (one other than the hosts file and DNS): the process must then end with _exit and leave its
// objects alone.
bool EndLookups(int timeout_ms);

}  // namespace korvelin
