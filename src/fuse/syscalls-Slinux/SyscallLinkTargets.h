#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdint>

class ThreadContext;

// What the system-call handlers ask of the host and of the daemon through their links table
// (SyscallLinks), which the translator's wiring points at these; tests replace the links.
namespace syscallLinkTargets {

// The host kill, tkill and tgkill: 0, or -1 with errno set.
int kill(std::int32_t pid, int signal);
int tkill(std::int32_t tid, int signal);
int tgkill(std::int32_t tgid, std::int32_t tid, int signal);

// The C library's mount and umount2: 0, or -1 with errno set.
int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data);
int umount2(const char* target, int flags);

// A host call issued at once: the result, or the positive errno with *errorFlag set to 1 (a
// success leaves the flag as it was).
long direct(long number, long argument1, long argument2, long argument3, long argument4, long argument5, long argument6,
            int* errorFlag);

// The host socketcall with its block of six words: through invokeNativeSyscall2 when
// interruptible, else through SyscallLinks::directHostCall. The result, or the positive errno with *errorFlag set.
long socketcall(ThreadContext* context, int operation, unsigned long* block, bool interruptible, int* errorFlag);

// The C library's stat: 0, or -1 with errno set.
int stat(const char* path, struct stat* status);

// The host sync_file_range2: 0, or -1 with errno set.
int syncFileRange(int fd, unsigned int flags, std::int64_t offset, std::int64_t length);

// The host vmsplice of one batch, and the host poll for POLLOUT on fd with no time limit,
// both through the interruptible wrappers. The result, or the errno with *errorFlag set.
long vmsplice(ThreadContext* context, int fd, const struct iovec* vector, unsigned long count, unsigned int flags,
              int* errorFlag);
long waitForPipeRoom(ThreadContext* context, int fd, int* errorFlag);

// The host futex: its waits (WAIT and WAIT_BITSET) through invokeNativeSyscall6, every other
// operation through SyscallLinks::directHostCall. The result, or the positive errno with *errorFlag set to 1.
long futex(ThreadContext* context, std::uint64_t word, int operation, std::uint32_t value, long fourth,
           std::uint64_t word2, std::uint32_t value3, int* errorFlag);

// The kernel's largest process id by the old binary sysctl {CTL_KERN, KERN_PIDMAX}, or -1
// with errno set.
long readPidMax();

// The thread's daemon channel: its control socket leaves descriptor fd when it sits there
// (nothing without a channel); the daemon is asked to take another translated process out
// of the affinity mode, and its answer returned (true without a channel).
void protectControlSocket(ThreadContext* context, int fd);
bool requestDisableAffinityMode(ThreadContext* context, std::int32_t pid);

}  // namespace syscallLinkTargets

// Fills in SyscallLinks with the roads above, the C library's pthread_create, the call
// table, the execve emulation's host execve and listener restart and the credential
// change's notice to the daemon. The translator's wiring runs it at start-up; the process
// emulation's test programs run it with theirs (tests/support/WiredProcessEmulation.cpp).
void wireSyscallLinks();
