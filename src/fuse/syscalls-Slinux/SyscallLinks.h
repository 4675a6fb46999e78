#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>

#include <cstdint>

#include "fuse/Slinux/DescriptorHostLinks.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/vocabulary/DescriptorIdentityLinks.h"

// What the system-call handlers ask of the host and of the call table, which tests
// replace (ScopedLink). The program's wiring fills each entry in (the host roads are
// syscallLinkTargets'); until then an entry answers ENOSYS or does nothing. The host fstatfs
// and the bounce buffers, which the descriptor and path code reads too, are declared below
// the handlers (DescriptorHostLinks.h).
namespace SyscallLinks {

// Starts a host thread for a new subject thread: the C library's pthread_create.
extern int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                             void* argument);

// Signals sent on the subject's behalf: the host kill, tkill and tgkill; -1 with errno set
// on failure.
extern int (*kill)(std::int32_t pid, int signal);
extern int (*tkill)(std::int32_t tid, int signal);
extern int (*tgkill)(std::int32_t tgid, std::int32_t tid, int signal);

// The host mount and umount2 of the mount calls: the C library's; -1 with errno set on
// failure.
extern int (*mount)(const char* source, const char* target, const char* type, unsigned long flags, const void* data);
extern int (*umount2)(const char* target, int flags);

// A host system call issued at once (no pending-signal check): the host's call number
// and six arguments. The result, or the positive errno with *errorFlag set to 1 (a
// success leaves the flag as it was). Handlers whose calls act on the machine or whose
// arguments a test must see go through it.
extern long (*directHostCall)(long number, long argument1, long argument2, long argument3, long argument4,
                              long argument5, long argument6, int* errorFlag);

// The host socketcall: the operation and its block of six 64-bit words. An interruptible
// call goes through invokeNativeSyscall2 (EINTR without entering the kernel when a subject
// signal is pending), any other is issued at once. The result, or the positive errno with
// *errorFlag set to 1.
extern long (*hostSocketcall)(ThreadContext* context, int operation, unsigned long* block, bool interruptible,
                              int* errorFlag);

// The host stat of a file mapped into the subject, whose device /proc/self/maps shows:
// the C library's; -1 with errno set on failure.
extern int (*statMappedFile)(const char* path, struct stat* status);

// The host's sync_file_range2 (descriptor, flags, offset, length): 0, or -1 with errno set.
extern int (*syncFileRange)(int fd, unsigned int flags, std::int64_t offset, std::int64_t length);

// A directory read has taken its descriptor's entry (path, file-system type, a reference)
// and is about to convert the host's records: nothing; tests change the entry here as
// another thread could.
extern void (*directoryEntryTaken)(ThreadContext* context, int fd);
// vmsplice's host call for one batch of host ranges: the host vmsplice through the
// interruptible wrapper (EINTR without entering the kernel when a subject signal is
// pending). The bytes accepted, or the errno with *errorFlag set.
extern long (*vmsplice)(ThreadContext* context, int fd, const struct iovec* vector, unsigned long count,
                        unsigned int flags, int* errorFlag);
// Waits until the pipe can take more: the host poll for POLLOUT through the interruptible
// wrapper. The host's answer, or the errno (EINTR for a pending subject signal) with
// *errorFlag set.
extern long (*waitForPipeRoom)(ThreadContext* context, int fd, int* errorFlag);

// The host futex call on a word's host address (and, for the requeue operations, the
// second word's), the operation as the subject gave it. The waits (commands WAIT and
// WAIT_BITSET) go through invokeNativeSyscall6, so a pending subject signal answers EINTR
// without entering the kernel; every other operation is issued at once. The result, or the
// positive errno with *errorFlag set to 1.
extern long (*hostFutex)(ThreadContext* context, std::uint64_t word, int operation, std::uint32_t value, long fourth,
                         std::uint64_t word2, std::uint32_t value3, int* errorFlag);

// The subject lowered or raised its descriptor limit: the daemon channel's control socket
// leaves descriptor fd when it sits there (QuenlarkServerChannel::protectSocketFd of the
// thread's channel; nothing without a channel).
extern void (*protectControlSocket)(ThreadContext* context, int fd);

// The handler the dispatcher runs for a call number, or null for ENOSYS:
// SyscallHandler::tableRow.
extern SyscallHandler::Entry (*rowOf)(std::uint32_t number);

// The execve emulation's reach: the host execve (HostExecve::execute), which returns only
// when it failed, with the errno; and a vfork child's new listener after that failure
// (Fuse::restartDaemonListener).
extern int (*hostExecve)(const char* path, char* const* arguments, char* const* environment);
extern void (*restartDaemonListener)(ThreadContext* context);

// What process information reads of the host: the /proc directory ("/proc"), and the
// kernel's largest process id (_sysctl KERN_PIDMAX), -1 with errno set when it cannot be
// read.
extern const char* procDirectory;
extern long (*readPidMax)();

// The daemon is told before a change of user or group identity that this process no
// longer shares translation caches: sbcIgnoreClientOnCredentialChange.
extern void (*ignoreClientOnCredentialChange)(ThreadContext* context);
// Asks the daemon, through the thread's channel, to take another translated process out
// of the CPU-binding affinity mode; its answer (true without a channel, nothing to ask).
extern bool (*requestDisableAffinityMode)(ThreadContext* context, std::int32_t pid);

}  // namespace SyscallLinks

// A host call through SyscallLinks::directHostCall, its failure setting the call's flag.
inline long directHostCall(SyscallError error, long number, long argument1 = 0, long argument2 = 0,
                           long argument3 = 0, long argument4 = 0, long argument5 = 0, long argument6 = 0) {
  return SyscallLinks::directHostCall(number, argument1, argument2, argument3, argument4, argument5, argument6,
                                      error.flag);
}
