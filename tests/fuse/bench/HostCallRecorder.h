#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace syscallbench {

// One host call a handler made through SyscallLinks::directHostCall: its number, its six
// arguments, and a copy of the host buffer one argument pointed to, taken as the call was
// made (before the answer ran).
struct HostCall {
  long number;
  long arguments[6];
  std::vector<std::uint8_t> buffer;
};

// While it lives, directHostCall records every call and answers it with the script (by
// default 0, no error); the script may fill the host buffer through the call's argument and
// set the error flag. Calls from several threads are recorded in order.
class HostCallRecorder {
 public:
  using Answer = std::function<long(const HostCall& call, int* errorFlag)>;

  explicit HostCallRecorder(Answer answer = nullptr, int bufferArgument = -1, std::size_t bufferBytes = 0)
      : answer(std::move(answer)), bufferArgument(bufferArgument), bufferBytes(bufferBytes),
        saved(SyscallLinks::directHostCall) {
    current() = this;
    SyscallLinks::directHostCall = &record;
  }
  ~HostCallRecorder() {
    SyscallLinks::directHostCall = saved;
    current() = nullptr;
  }
  HostCallRecorder(const HostCallRecorder&) = delete;
  HostCallRecorder& operator=(const HostCallRecorder&) = delete;

  std::vector<HostCall> calls() {
    std::lock_guard<std::mutex> hold(lock);
    return recorded;
  }
  std::size_t count() { return calls().size(); }

  // The production entry, for a script that lets a call through to the host.
  long passToHost(const HostCall& call, int* errorFlag) const {
    return saved(call.number, call.arguments[0], call.arguments[1], call.arguments[2], call.arguments[3],
                 call.arguments[4], call.arguments[5], errorFlag);
  }

 private:
  static HostCallRecorder*& current() {
    static HostCallRecorder* recorder = nullptr;
    return recorder;
  }

  static long record(long number, long a1, long a2, long a3, long a4, long a5, long a6, int* errorFlag) {
    HostCallRecorder* self = current();
    HostCall call{number, {a1, a2, a3, a4, a5, a6}, {}};
    if (self->bufferArgument >= 0 && call.arguments[self->bufferArgument] != 0) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.arguments[self->bufferArgument]);
      call.buffer.assign(bytes, bytes + self->bufferBytes);
    }
    {
      std::lock_guard<std::mutex> hold(self->lock);
      self->recorded.push_back(call);
    }
    return self->answer ? self->answer(call, errorFlag) : 0;
  }

  Answer answer;
  int bufferArgument;
  std::size_t bufferBytes;
  long (*saved)(long, long, long, long, long, long, long, int*);
  std::mutex lock;
  std::vector<HostCall> recorded;
};

}  // namespace syscallbench
