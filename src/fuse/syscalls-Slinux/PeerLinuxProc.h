#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SyscallError.h"

class ProcessInformation;
class ThreadContext;

// The /proc entries of another translated process for the /proc descriptor type: a running
// or sleeping process's translator is asked (reads in exchanges of at most 16384 bytes);
// one that is stopped, a zombie, in disk sleep or gone, or whose translator does not answer
// because it has become so, is answered by the fake entries. A descriptor remembers the host
// start time of the process it was opened on: once the pid names another process, its
// operations fail with ESRCH as the kernel's do. Never called with the descriptor table's
// lock held; an exchange blocks only the calling thread.
class PeerLinuxProc {
 public:
  static constexpr std::size_t READ_CHUNK = 16384;

  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime, int fd,
                              const char* path, char** data);
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime, int fd,
                               const char* path, void* buffer, std::size_t count, off_t offset);
  static SyscallReturn doPwrite(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime, int fd,
                                const char* path, const void* data, std::size_t count, off_t offset,
                                bool* positioned);
  // which: 0 stat, 1 lstat, 2 fstat (a failed exchange or ENOENT gives a zero record).
  static SyscallReturn doStat(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                              const char* path, struct stat* buffer, int which);
  // The host's 120-byte statfs64 record.
  static SyscallReturn doStatfs(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                const char* path, void* buffer);
  static SyscallReturn doGenericGetdents(ThreadContext* context, SyscallError error, pid_t pid,
                                         std::uint64_t startTime, int fd, const char* path, void* buffer,
                                         unsigned int count, bool is64);

  // The path operations of another translated process's names. readlink and access of a
  // process that cannot answer are its fake entries'; the other operations, a failed
  // exchange, and canonicalise and rewritePath of such a process fail with ENOENT (rewritePath
  // says the path stays through *unchanged instead). A name of an id without a thread group
  // that is not dead is logged as a case without emulation. The resolvers and canonicalise
  // copy the zero-terminated host path of the reply into out (size bytes; ENAMETOOLONG when
  // it does not fit, EIO when the reply holds none).
  static SyscallReturn doReadlink(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                  char* buffer, std::size_t size);
  static SyscallReturn doAccess(ThreadContext* context, SyscallError error, pid_t pid, const char* path, int mode,
                                int flags);
  // times: access and modification time, or null for now.
  static SyscallReturn doUtime(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                               const std::uint64_t* times);
  static SyscallReturn doUtimes(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                const struct timeval* times);
  static SyscallReturn doUtimens(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                 const struct timespec* times, int flags);
  static SyscallReturn resolve(ThreadContext* context, SyscallError error, pid_t pid, FuseLinks::ProcResolution which,
                               const char* path, char* out, std::size_t size);
  static SyscallReturn canonicaliseSubjectProcPath(ThreadContext* context, SyscallError error, pid_t pid,
                                                   const char* path, char* out, std::size_t size);
  static SyscallReturn rewritePath(ThreadContext* context, SyscallError error, pid_t pid, const char* path, char* out,
                                   std::size_t size, bool* unchanged);

  // The host start time of pid (field 22 of its host stat), 0 when it has none. Tests
  // replace it.
  static std::uint64_t (*readStartTime)(pid_t pid);
  // Fills the record's kind, thread group and, for another process, its state. Tests
  // replace it.
  static void (*describe)(ProcessInformation* process);
  static void describeFromHost(ProcessInformation* process);
};
