#pragma once

#include <sys/types.h>

#include <cstddef>

#include "fuse/vocabulary/SyscallError.h"

// The /proc provider of the process this translator runs: for each /proc name of it, the
// contents made by the content generators, the host's own entry, or a fixed error. It keeps
// no state. pid is the process or thread the path names, user the user for whom it acts,
// path the /proc path below the world root (the host's path of the same entry).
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
  // The directory's records (getdents64's host form with is64, else getdents's) from the
  // fake listings; cwd and root through the host descriptor fd; ENOENT for hidden names,
  // ENOTDIR for anything else.
  static SyscallReturn doGenericGetdents(pid_t pid, SyscallError error, uid_t user, const char* path, int fd,
                                         void* buffer, unsigned int count, bool is64);
};
