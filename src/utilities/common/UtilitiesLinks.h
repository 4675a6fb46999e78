#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

class BaseThreadContext;
struct timespec;
struct HostSystemCallResult;

// The host calls the basic routines make, each with the host's own as its production
// default; tests replace them (ScopedLink) to observe retries and failures.
namespace UtilitiesLinks {

// The tkill system call tkillThread makes.
extern int (*tkillSystemCall)(int threadId, int signal);

// The readlink call getNameFromAnonymousDescriptor makes.
extern long (*descriptorLinkReader)(const char* path, char* buffer, std::size_t size);

// Puts the subject world's root in front of the absolute path of the given length in
// buffer (of size bytes) unless the path already lies under it; one snapshot of the root
// for the whole conversion. A path too long for the buffer is an internal error. Until
// the process emulation is there the root is empty and the path stays as it is.
extern void (*prefixWorldRoot)(char* buffer, std::size_t pathLength, std::size_t size);

// The futex wait of a condition variable waited on interruptibly: 0 when woken, else the
// error number (EINTR when a signal for the thread ended it). The process emulation makes
// it a native call of the context's thread, so that a pending subject signal ends it;
// until then: the host's futex wait.
extern int (*interruptibleFutexWait)(BaseThreadContext* context, std::uint32_t* word, std::uint32_t value,
                                     const struct timespec* timeout);

// What a static lock taken with a context asks of the context (the thread contexts fill
// these in): the owner word the lock holds (the context's threadId); entering a held lock
// (host signals arriving meanwhile are deferred); leaving one (when the last held lock is
// left, the deferred signals are delivered). Until the thread contexts are there no
// context exists, and a lock taken with one is an internal error.
extern std::uint32_t (*lockOwnerId)(const BaseThreadContext* context);
extern void (*enterLockHolding)(BaseThreadContext* context);
extern void (*leaveLockHolding)(BaseThreadContext* context);

// The memory access of the instruction a fault interrupted (at the context's NIP): true
// with its effective address, size in bytes and kind (1 load, 2 store) when the
// instruction is a load or store the decoder knows, else false with the outputs untouched.
// The fault facts fall back on it when the kernel's words cannot be trusted. The fault
// inspector fills it in; until then: false.
extern bool (*decodeFaultingAccess)(const ucontext_t* context, std::uint64_t* address, std::uint64_t* size,
                                    std::int64_t* kind);

// The system call the PowerPC target interpreter issues for the code it runs: the call
// number and six arguments; r3 and CR as the kernel left them. The host's own system call
// instruction; tests record the calls instead.
extern HostSystemCallResult (*targetSystemCall)(std::uint64_t number, const std::uint64_t* arguments);

}  // namespace UtilitiesLinks
