// Failures a test can provoke in the file layer, the way a disk or a file system provokes them:
// the N-th write, rename, durability barrier, close or free-space query from the moment it is
// armed fails with the error the test names, and every other call goes through untouched. So
// the handling of an I/O error half-way through a commit, a download or a patch can be run,
// call by call, without planting anything on the disk.
//
// Only the file layer's test variant (the library built with MEROVEL_FAULT_INJECTION, which a
// test executable asks for) holds the counting; in the launcher and the tools every check below
// is a constant false that compiles to nothing, and the arming functions do not exist, so no
// product can link them.
//
// Threads: any; the count is the process's, in the order the calls reach the layer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform::faults {

// The calls that can be made to fail. Writes are what reaches the system (a stream's buffered
// bytes count when they are handed over, the bytes of a mapped file when it is flushed);
// closes are those whose result says whether a written file is whole.
enum class Call { Write, Rename, Barrier, Close, FreeSpace };

// Arms the layer: counting starts afresh, and the `nth` call of `call` from now on (1: the
// next) fails with `error` as errno. Only one failure is armed at a time.
void FailNth(Call call, std::uint64_t nth, int error);
// Disarms the layer and forgets the counts.
void Disarm();
// Whether the armed failure has been made since FailNth.
bool Fired();
// The calls of `call` counted since FailNth or Disarm.
std::uint64_t Count(Call call);

#ifdef MEROVEL_FAULT_INJECTION
// For the file layer, before each call of `call`: true, with errno set, when this one fails.
bool Injected(Call call);
// A stream over `fd` whose writes and close pass Injected, in place of fdopen's; it owns `fd`
// once it is made. Null (and `fd` still the caller's) when it cannot be made.
std::FILE* InjectableStream(int fd, const char* mode);
// The descriptor under a stream of InjectableStream's, or fileno's for any other.
int DescriptorOf(std::FILE* file);
#else
constexpr bool Injected(Call) { return false; }
#endif

}  // namespace platform::faults
