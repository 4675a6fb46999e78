#include "fuse/Slinux/ProcPaths.h"

#include <unistd.h>

#include <cstring>

#include "utilities/common/StringCopy.h"

// No /proc entry is answered by the process emulation yet: every path is copied.
int rewriteProcPath(const char* path, char* out, std::size_t size, int) {
  if (size > 0) boundedStringCopy(out, path, size);
  return PROC_PATH_UNCHANGED;
}

int parseProcPid(const char* component, const char** end) {
  const char* p = component;
  long pid = 0;
  if (std::strncmp(p, "self", 4) == 0) {
    p += 4;
    pid = getpid();
  } else {
    while (*p >= '0' && *p <= '9') {
      pid = pid * 10 + (*p - '0');
      if (pid > 0x7fffffff) return -1;
      ++p;
    }
    if (p == component) return -1;
  }
  if (*p != '/' && *p != '\0') return -1;
  if (end != nullptr) *end = p;
  return static_cast<int>(pid);
}
