// The operations of the /dev/initctl, eventfd and timerfd types.
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::size_t COUNTER_BYTES = 8;

// One 8-byte transfer of a counter through the interruptible native call (either may
// block: a read until the counter is not 0, a write until it has room).
SyscallReturn transferCounter(ThreadContext* context, SyscallError error, long number, int fd, std::uint64_t* counter) {
  long result = 0;
  invokeNativeSyscall3(&result, error.flag, error.passedOn, context, number, fd, reinterpret_cast<long>(counter),
                       COUNTER_BYTES);
  return static_cast<SyscallReturn>(result);
}

// The counter reversed into the caller's buffer. A buffer larger than the counter receives
// the counter alone, as the kernel fills it.
SyscallReturn readCounter(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count) {
  if (count < COUNTER_BYTES) return error.fail(EINVAL);
  std::uint64_t counter = 0;
  const SyscallReturn result = transferCounter(context, error, SYS_read, fd, &counter);
  if (error.isSet()) return result;
  counter = __builtin_bswap64(counter);
  std::memcpy(buffer, &counter, COUNTER_BYTES);
  return result;
}

}  // namespace

SyscallReturn DevInitctlFileDescriptor::doOpen(ThreadContext*, SyscallError error, const char*, int, unsigned int) {
  return error.fail(EPERM);
}

SyscallReturn DevInitctlFileDescriptor::doStat(ThreadContext*, SyscallError error, const char* path,
                                               struct stat* buffer) {
  if (stat(path, buffer) != 0) return error.fail(errno);
  return 0;
}

SyscallReturn DevInitctlFileDescriptor::doLstat(ThreadContext*, SyscallError error, const char* path,
                                                struct stat* buffer) {
  if (lstat(path, buffer) != 0) return error.fail(errno);
  return 0;
}

SyscallReturn EventFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                          std::size_t count) {
  return readCounter(context, error, fd, buffer, count);
}

SyscallReturn EventFileDescriptor::doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                           std::size_t count) {
  if (count != COUNTER_BYTES) return error.fail(EINVAL);
  std::uint64_t counter = 0;
  std::memcpy(&counter, buffer, COUNTER_BYTES);
  counter = __builtin_bswap64(counter);
  return transferCounter(context, error, SYS_write, fd, &counter);
}

SyscallReturn TimerFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                          std::size_t count) {
  return readCounter(context, error, fd, buffer, count);
}
