#include "fuse/syscalls-Slinux/ProcPaths.h"

#include "utilities/common/StringCopy.h"

// No /proc entry is answered by the process emulation yet: every path is copied.
int rewriteProcPath(const char* path, char* out, std::size_t size, int) {
  if (size > 0) boundedStringCopy(out, path, size);
  return PROC_PATH_UNCHANGED;
}
