#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

// Processes and threads that only wait, for tests that need ids of living ones.
namespace waiting {

// A thread of this process that waits until the object ends.
class WaitingThread {
 public:
  WaitingThread()
      : thread([this] {
          tid = static_cast<std::int32_t>(syscall(SYS_gettid));
          while (!done) usleep(1000);
        }) {
    while (tid == 0) usleep(1000);
  }
  ~WaitingThread() {
    done = true;
    thread.join();
  }
  std::atomic<std::int32_t> tid{0};

 private:
  std::atomic<bool> done{false};
  std::thread thread;
};

// A child process that waits to be killed.
class WaitingChild {
 public:
  WaitingChild() : pid(fork()) {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~WaitingChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const pid_t pid;
};

}  // namespace waiting
