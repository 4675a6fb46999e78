#pragma once

#include <sys/types.h>

#include <cstdint>

// The fields of a host process's /proc/<pid>/stat that the translator asks about.
struct HostProcessStat {
  char state;               // the state letter ('R', 'S', 'T', 'Z', ...)
  pid_t parent;             // the parent's pid
  std::uint64_t startTime;  // clock ticks after boot
};

// Reads /proc/<pid>/stat (pid may name a thread): 0 with *stat filled, ESRCH when the
// process has gone, or the errno of the open or EINVAL for text it cannot scan.
int readHostProcessStat(pid_t pid, HostProcessStat* stat);

// Scans the text of a stat file: 0 with *stat filled, or EINVAL.
int parseHostProcessStat(const char* text, HostProcessStat* stat);

// The start time of a host process or thread, 0 when its stat file cannot be read: a
// process that has gone, or one whose pid now names another, has no start time to match.
std::uint64_t readHostStartTime(pid_t pid);
