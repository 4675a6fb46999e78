#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;
struct timespec;
struct timeval;

// The /proc provider of init (process 1): a native process whose root and working
// directory lie outside the world. Its entries are the host's, passed through; its state
// files and mount tables are rewritten as for any process that is not this one; its root
// and working directory are the world root, its executable and open descriptors are shown
// only when their targets lie inside the world, only root follows its links, and nothing
// but sched may be written. It keeps no state. pid is the process the path names, user the
// user for whom it acts, path the /proc path below the world root; the host's entry of the
// same name is read below SyscallLinks::procDirectory. A name an operation has no answer
// for is logged and fails (ENOENT), as does a negative offset (EINVAL).
class TargetLinuxProc {
 public:
  // The contents made at open into *data (array new; the caller frees it) for the state
  // files, the mount tables and the rewritten network tables, and their size; with data
  // null it only validates (0). -1 without error: every read asks doPread.
  static SyscallReturn doOpen(pid_t pid, SyscallError error, uid_t user, const char* path, char** data);
  // One read at offset: init's own files as the host has them, fdinfo, mountinfo and
  // syscall made for the read, the world's files below cwd and root, init's executable and
  // descriptors when they lie inside the world; EISDIR for directories.
  static SyscallReturn doPread(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer,
                               std::size_t count, off_t offset);
  // One write at offset: sched is the host's; EINVAL for the other files, EACCES for the
  // rest. The context is unused (the own provider's form).
  static SyscallReturn doPwrite(ThreadContext* context, pid_t pid, SyscallError error, uid_t user, const char* path,
                                const void* data, std::size_t count, off_t offset);
  // The directory's records (getdents64's host form with is64, else getdents's): the fake
  // listings of the process directory, attr and net; fd, fdinfo and the tasks through the
  // host descriptor fd.
  static SyscallReturn doGenericGetdents(pid_t pid, SyscallError error, uid_t user, const char* path, int fd,
                                         void* buffer, unsigned int count, bool is64);
  // The link's text as the subject sees it, at most size bytes, no terminating zero.
  static SyscallReturn doReadlink(pid_t pid, SyscallError error, uid_t user, const char* path, char* buffer,
                                  std::size_t size);
  // The host's 144-byte stat record of the object the name stands for (stat follows the
  // links, lstat does not; lstat of cwd and root alone gives size 1).
  static SyscallReturn doStat64(pid_t pid, SyscallError error, uid_t user, const char* path, struct stat* buffer);
  static SyscallReturn doLstat64(pid_t pid, SyscallError error, uid_t user, const char* path, struct stat* buffer);
  static SyscallReturn doAccess(pid_t pid, SyscallError error, uid_t user, const char* path, int mode, int flags);
  // The host's 120-byte statfs64 record.
  static SyscallReturn doStatfs64(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer);
  // Init's times never change: EACCES.
  static SyscallReturn doUtime(pid_t pid, SyscallError error, uid_t user, const char* path,
                               const std::uint64_t* times);
  static SyscallReturn doUtimes(pid_t pid, SyscallError error, uid_t user, const char* path,
                                const struct timeval* times);
  static SyscallReturn doUtimens(pid_t pid, SyscallError error, uid_t user, const char* path,
                                 const struct timespec* times, int flags);

  // The resolvers: the host path (into out, size bytes) the caller performs its host call
  // on, or the operation's fixed error.
  static SyscallReturn doChdir(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                               std::size_t size);
  static SyscallReturn doUnlink(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                std::size_t size);
  static SyscallReturn doMkdir(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                               std::size_t size);
  static SyscallReturn doRmdir(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                               std::size_t size);
  static SyscallReturn doMknod(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                               std::size_t size);
  static SyscallReturn doNewpathSymlink(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                        std::size_t size);
  static SyscallReturn doOldpathRename(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                       std::size_t size);
  static SyscallReturn doNewpathRename(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                       std::size_t size);
  static SyscallReturn doOldpathLink(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                     std::size_t size);
  static SyscallReturn doNewpathLink(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                     std::size_t size);

  // The host path to execute for a /proc name of init: its executable, for anyone.
  static SyscallReturn makeExecPath(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                    std::size_t size);
  // The host path of the object a /proc name of init stands for (cwd, root and fd).
  static SyscallReturn canonicaliseSubjectProcPath(pid_t pid, SyscallError error, uid_t user, const char* path,
                                                   char* out, std::size_t size);
};
