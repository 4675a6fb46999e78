#include "fuse/syscalls-linux26-Tppc64/HostVfork.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "utilities/common/FileDescriptors.h"

namespace {

// -1 until probed, then 0 or 1.
std::atomic<int> sharingAnswer{-1};

int probeSharing() {
  static volatile int word;
  word = 0;
  const pid_t pid = vfork();
  if (pid == 0) {
    word = 1;
    _exit(0);
  }
  if (pid < 0) return 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return word == 1 ? 1 : 0;
}

// One end of the wait pipe, moved above the subject's descriptors; where no number is free
// there it stays where it is, close-on-exec.
int placeHigh(int fd) {
  const int moved = moveFileDescriptorHigh(fd, true);
  if (moved >= 0) return moved;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

pid_t startSharing(const HostVfork::Roles& roles) {
  const pid_t pid = vfork();
  if (pid == 0) {
    roles.child(roles.argument);
    _exit(1);
  }
  return pid;
}

pid_t startCopying(const HostVfork::Roles& roles) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const int readEnd = placeHigh(ends[0]);
  const int writeEnd = placeHigh(ends[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(readEnd);
    roles.child(roles.argument);
    _exit(1);
  }
  const int forkErrno = errno;
  close(writeEnd);
  if (pid < 0) {
    close(readEnd);
    errno = forkErrno;
    return -1;
  }
  if (roles.parentBeforeWait != nullptr) roles.parentBeforeWait(roles.argument, pid);
  // Nobody writes: the read ends when the child's copy of the write end is closed.
  char byte;
  for (;;) {
    const ssize_t count = read(readEnd, &byte, 1);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  close(readEnd);
  return pid;
}

}  // namespace

bool HostVfork::sharesMemory() {
  int answer = sharingAnswer.load();
  if (answer < 0) {
    answer = probeSharing();
    sharingAnswer.store(answer);
  }
  return answer == 1;
}

pid_t HostVfork::start(const Roles& roles, bool copy) {
  return !copy && sharesMemory() ? startSharing(roles) : startCopying(roles);
}
