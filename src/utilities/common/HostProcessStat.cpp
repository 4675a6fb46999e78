#include "utilities/common/HostProcessStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int readHostProcessStat(pid_t pid, HostProcessStat* stat) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ESRCH : errno;
  char text[1024];
  ssize_t count;
  do {
    count = read(fd, text, sizeof text - 1);
  } while (count < 0 && errno == EINTR);
  const int readErrno = errno;
  close(fd);
  // A process that ended between the open and the read has an empty or unreadable file.
  if (count <= 0) return count < 0 && readErrno != ESRCH ? readErrno : ESRCH;
  text[count] = '\0';
  // "pid (name) S ppid ...": the name may hold anything, so the fields follow the last ')'.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return EINVAL;
  const char* field = close + 1;
  int parent = 0;
  char state = 0;
  if (std::sscanf(field, " %c %d", &state, &parent) != 2) return EINVAL;
  // The start time is field 22; the state is field 3.
  for (int number = 2; number < 22 && field != nullptr; ++number) field = std::strchr(field + 1, ' ');
  unsigned long long start = 0;
  if (field == nullptr || std::sscanf(field + 1, "%llu", &start) != 1) return EINVAL;
  stat->state = state;
  stat->parent = static_cast<pid_t>(parent);
  stat->startTime = start;
  return 0;
}
