// The operations of the /dev/initctl, eventfd, timerfd and signalfd types.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/PendingSignalQueue.h"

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
  putI386DoubleWordAt(static_cast<std::uint8_t*>(buffer), counter);
  return result;
}

constexpr std::size_t SIGNAL_RECORD_BYTES = 128;

// A host signal record in the i386 form at out; the bytes behind the fields the kernel
// fills for every signal are not written.
void putSignalRecord(std::uint8_t* out, const void* host) { hostRecordToI386(i386record::SIGNALFD_SIGINFO, host, out); }

// The signal mask of the host signalfd fd, from its "sigmask:" line in the host's fdinfo;
// false when it cannot be read.
bool signalDescriptorMask(int fd, sigset_t* mask) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  unsigned long long bits = 0;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    found = std::sscanf(line, "sigmask: %llx", &bits) == 1;
  }
  std::fclose(file);
  if (!found) return false;
  HostSignalSet::clear(*mask);
  for (int signal = 1; signal <= 64 && signal <= PendingSignalQueue::LAST_SIGNAL; ++signal) {
    if ((bits >> (signal - 1)) & 1) HostSignalSet::add(*mask, signal);
  }
  return true;
}

// A queued signal as the kernel's signalfd record, in the host's byte order.
void signalRecordOf(const siginfo_t& info, struct signalfd_siginfo* record) {
  std::memset(record, 0, sizeof *record);
  record->ssi_signo = static_cast<std::uint32_t>(info.si_signo);
  record->ssi_errno = static_cast<std::int32_t>(info.si_errno);
  record->ssi_code = static_cast<std::int32_t>(info.si_code);
  record->ssi_pid = static_cast<std::uint32_t>(info.si_pid);
  record->ssi_uid = static_cast<std::uint32_t>(info.si_uid);
  if (info.si_signo == SIGCHLD) {
    record->ssi_status = info.si_status;
    record->ssi_utime = static_cast<std::uint64_t>(info.si_utime);
    record->ssi_stime = static_cast<std::uint64_t>(info.si_stime);
  } else if (info.si_code == SI_QUEUE || info.si_code == SI_TIMER || info.si_code == SI_MESGQ) {
    record->ssi_int = info.si_value.sival_int;
    record->ssi_ptr = reinterpret_cast<std::uint64_t>(info.si_value.sival_ptr);
  }
}

// Takes the queued signals of mask, lowest number first, as records into out (room for
// count records); the number taken.
std::size_t takeQueuedSignalRecords(ThreadContext* context, const sigset_t& mask, std::uint8_t* out,
                                    std::size_t count) {
  std::size_t taken = 0;
  while (taken < count) {
    const int signal = SignalManagerAboveOS::lowestQueuedSignal(context, mask);
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (signal == 0 || !SignalManagerAboveOS::takeQueuedSignal(context, signal, &info)) break;
    struct signalfd_siginfo record;
    signalRecordOf(info, &record);
    putSignalRecord(out + taken * SIGNAL_RECORD_BYTES, &record);
    ++taken;
  }
  return taken;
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
  std::uint64_t counter = i386DoubleWordAt(static_cast<const std::uint8_t*>(buffer));
  return transferCounter(context, error, SYS_write, fd, &counter);
}

SyscallReturn TimerFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                          std::size_t count) {
  return readCounter(context, error, fd, buffer, count);
}

SyscallReturn SignalFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                           std::size_t count) {
  if (count < SIGNAL_RECORD_BYTES) return error.fail(EINVAL);
  const std::size_t records = count / SIGNAL_RECORD_BYTES;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  sigset_t mask;
  if (context != nullptr && signalDescriptorMask(fd, &mask)) {
    if (const std::size_t taken = takeQueuedSignalRecords(context, mask, out, records))
      return static_cast<SyscallReturn>(taken * SIGNAL_RECORD_BYTES);
  }
  std::unique_ptr<std::uint8_t[]> host(new std::uint8_t[records * SIGNAL_RECORD_BYTES]);
  long result = 0;
  invokeNativeSyscall3(&result, error.flag, error.passedOn, context, SYS_read, fd, reinterpret_cast<long>(host.get()),
                       static_cast<long>(records * SIGNAL_RECORD_BYTES));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  for (long offset = 0; offset + static_cast<long>(SIGNAL_RECORD_BYTES) <= result;
       offset += static_cast<long>(SIGNAL_RECORD_BYTES)) {
    putSignalRecord(out + offset, host.get() + offset);
  }
  return static_cast<SyscallReturn>(result);
}
