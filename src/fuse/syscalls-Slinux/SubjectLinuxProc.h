#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;
struct timespec;
struct timeval;

// The /proc provider of the process this translator runs: for each /proc name of it and
// each operation, the contents made by the content generators, the host's own entry, the
// host object the name stands for, or a fixed error. It keeps no state and takes no lock
// but the descriptor table's, for one slot, released before any host call. pid is the
// process or thread the path names, user the user for whom it acts (the links of the
// process need root, the translator's start-up user or the user it runs as now), path the
// /proc path below the world root (the host's path of the same entry). A name an operation
// has no answer for is logged and fails (ENOENT), as does a negative offset (EINVAL).
class SubjectLinuxProc {
 public:
  // The contents made at open into *data (array new; the caller frees it) and their size;
  // with data null it only validates (0). -1 without error: the path has no contents at
  // open, every read asks doPread.
  static SyscallReturn doOpen(pid_t pid, SyscallError error, uid_t user, const char* path, char** data);
  // One read at offset: contents made for the read, the host file of the attr files and
  // descriptor links, the program file for exe; EISDIR for directories and the cwd, fdinfo
  // and root links; ENOENT for hidden names.
  static SyscallReturn doPread(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer,
                               std::size_t count, off_t offset);
  // One write at offset: the host file of timer_stats, sched, comm (which also names the
  // process) and the attr files; EINVAL for the other files, EISDIR for directories.
  static SyscallReturn doPwrite(ThreadContext* context, pid_t pid, SyscallError error, uid_t user, const char* path,
                                const void* data, std::size_t count, off_t offset);
  // The directory's records (getdents64's host form with is64, else getdents's) from the
  // fake listings; cwd and root through the host descriptor fd; ENOENT for hidden names,
  // ENOTDIR for anything else.
  static SyscallReturn doGenericGetdents(pid_t pid, SyscallError error, uid_t user, const char* path, int fd,
                                         void* buffer, unsigned int count, bool is64);
  // The link's text as the subject sees it, at most size bytes, no terminating zero.
  static SyscallReturn doReadlink(pid_t pid, SyscallError error, uid_t user, const char* path, char* buffer,
                                  std::size_t size);
  // The host's 144-byte stat record of the object the name stands for (stat follows the
  // links, lstat does not).
  static SyscallReturn doStat64(pid_t pid, SyscallError error, uid_t user, const char* path, struct stat* buffer);
  static SyscallReturn doLstat64(pid_t pid, SyscallError error, uid_t user, const char* path, struct stat* buffer);
  static SyscallReturn doAccess(pid_t pid, SyscallError error, uid_t user, const char* path, int mode, int flags);
  // The host's 120-byte statfs64 record.
  static SyscallReturn doStatfs64(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer);
  // times: two u64 (utime), two timevals (utimes), two timespecs (utimensat), or null.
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

  // The host path to execute for a /proc name; *mode becomes 4 when the descriptor itself
  // is to be executed (fd/N), else stays as the caller set it.
  static SyscallReturn makeExecPath(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                    std::size_t size, std::uint32_t* mode);
  // The host path of the object a /proc name stands for.
  static SyscallReturn canonicaliseSubjectProcPath(pid_t pid, SyscallError error, uid_t user, const char* path,
                                                   char* out, std::size_t size);
};
