#include "fuse/syscalls-Slinux/ProcPaths.h"

#include <cstring>

// No /proc entry is answered by the process emulation yet: every path is copied.
int transformProcPath(ThreadContext*, const char* in, char* out, std::size_t size, int) {
  std::strncpy(out, in, size);
  return PROC_PATH_UNCHANGED;
}
