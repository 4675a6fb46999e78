#pragma once

#include <sys/types.h>

#include <cstddef>

#include "fuse/vocabulary/SyscallError.h"

class ProcessInformation;

// The /proc entries of another translated process whose translator cannot answer (the
// process is stopped, a zombie, in disk sleep or dead) or has no such entry: a plausible
// entry made without any knowledge of the program inside. The host's entry of the same pid
// describes the translator's process, so its traces go: the program's name is "[unknown]",
// the parent is 1 and the translator's own thread is not counted; when even the host's entry
// is gone a fixed text stands in. Operations take the process record, the error pair and the
// user the request is made for; fd is a host descriptor open on the host's entry of the same
// path (its position is never relied on). Contents come in an array-new buffer with their
// length; no buffer and a length of 0 are empty contents, no buffer and another length an
// errno. Names the provider has no answer for are logged and fail with ENOENT.
class SubjectFakeLinuxProc {
 public:
  // The contents made at open (data null: validation only): their length, or -1 for a name
  // whose contents are not made at open.
  static SyscallReturn doOpen(ProcessInformation* process, SyscallError error, uid_t user, int fd, const char* path,
                              char** data);
  static SyscallReturn doPread(ProcessInformation* process, SyscallError error, uid_t user, int fd, const char* path,
                               void* buffer, std::size_t count, off_t offset);
  static SyscallReturn doPwrite(ProcessInformation* process, SyscallError error, uid_t user, int fd, const char* path,
                                const void* data, std::size_t count, off_t offset);
  static SyscallReturn doGenericGetdents(ProcessInformation* process, SyscallError error, uid_t user,
                                         const char* path, int fd, void* buffer, unsigned int count, bool is64);
  static SyscallReturn doReadlink(ProcessInformation* process, SyscallError error, uid_t user, const char* path,
                                  char* buffer, std::size_t size);
  static SyscallReturn doAccess(ProcessInformation* process, SyscallError error, uid_t user, const char* path,
                                int mode, int flags);

  static char* getFakeProcData(ProcessInformation* process, int fd, const char* path, int pathId, int* length);
  static char* getFakeProcSelfCmdlineData(ProcessInformation* process, int fd, int* length);
  static char* getFakeProcStatusData(ProcessInformation* process, int fd, int* length);
  static char* getFakeProcStatData(ProcessInformation* process, int fd, int* length);
  static char* getFakeProcSchedData(ProcessInformation* process, int fd, int* length);

  // Where the host's process directories are read ("/proc"); tests point it at fixtures.
  static const char* hostProcDirectory;
};
