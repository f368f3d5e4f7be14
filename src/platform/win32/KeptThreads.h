// Threads that may be left blocked in a call nobody can interrupt, and still have an owner.
//
// WinINet under Wine applies no time-out to some of its blocking calls, so the HTTP client
// makes them on threads of their own and may stop waiting for one. Such a thread is not
// detached: the threading runtime linked into the exe (winpthreads) frees and reuses a detached
// thread's record in a race with the thread's own end, and a short-lived detached thread may
// then start on another thread's freed state. Instead each is handed here, kept as a
// std::thread and joined once it has ended: at the next start of a kept thread, or by
// JoinEndedKeptThreads.
//
// A kept thread must hold shared ownership of everything it touches, since its starter may be
// gone long before it ends. The keeper itself is never destroyed: a thread still blocked when
// the process exits ends with the process.
//
// Any thread may call these.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs `work` on a new kept thread. An exception leaving `work` is dropped. Throws
// std::system_error when no thread can be started (then `work` never runs).
void StartKeptThread(std::function<void()> work);

// Joins every kept thread that has ended and returns how many are still running.
std::size_t JoinEndedKeptThreads();

}  // namespace platform
