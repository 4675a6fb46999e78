#include "utilities/common/HostProcessStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The fields' numbers in the stat file, counted from 1.
constexpr int STATE_FIELD = 3;
constexpr int START_TIME_FIELD = 22;

}  // namespace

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
  return parseHostProcessStat(text, stat);
}

int parseHostProcessStat(const char* text, HostProcessStat* stat) {
  // "pid (name) S ppid ...": the name may hold anything, so the fields follow the last ')'.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return EINVAL;
  int parent = 0;
  char state = 0;
  if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return EINVAL;
  // The blank after the ')' opens the state field; each further blank opens the next.
  const char* field = close + 1;
  for (int number = STATE_FIELD; number < START_TIME_FIELD && field != nullptr; ++number)
    field = std::strchr(field + 1, ' ');
  unsigned long long start = 0;
  if (field == nullptr || std::sscanf(field + 1, "%llu", &start) != 1) return EINVAL;
  stat->state = state;
  stat->parent = static_cast<pid_t>(parent);
  stat->startTime = start;
  return 0;
}

std::uint64_t readHostStartTime(pid_t pid) {
  HostProcessStat stat;
  return readHostProcessStat(pid, &stat) == 0 ? stat.startTime : 0;
}
