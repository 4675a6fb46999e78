// Waiting for descriptors: select, old_select, pselect6, poll, ppoll and the epoll calls.
// The subject may wait only on descriptors of its own table; the waits run through the
// signal-aware native wrappers, and the calls that take a temporary signal mask hand it to
// the signal delivery when a signal ended the wait.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ReadinessLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

// The three descriptor sets of a select call, in the order of its arguments.
constexpr int SET_COUNT = 3;
// Up to this many host words (1024 descriptors) a set lives on the handler's stack.
constexpr std::uint32_t INLINE_SET_WORDS = 16;
// The i386 kernel's bound on maxevents: as many 12-byte records as a signed size can hold.
constexpr std::int32_t MAX_EPOLL_EVENTS = INT_MAX / static_cast<std::int32_t>(I386_EPOLL_EVENT_BYTES);

long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

bool readable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return isSubjectExtentAccessible(context, address, length, true, false);
}

bool readableAndWritable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return isSubjectExtentAccessible(context, address, length, true, true);
}

bool writable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return isSubjectExtentAccessible(context, address, length, false, true);
}

// The number of descriptors the subject may hold: its table's slots, one below the host's
// descriptor limit.
std::uint32_t subjectDescriptorLimit(ThreadContext* context) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const std::uint32_t count = table->slotCount;
  releaseStaticLock(&table->tableLock, context);
  return count;
}

// Whether fd has an entry in the subject's table.
bool isSubjectDescriptor(ThreadContext* context, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const bool held = table->entryOf(fd) != nullptr;
  releaseStaticLock(&table->tableLock, context);
  return held;
}

// Whether every descriptor below n whose bit the host set has is one of the subject's.
bool namesOnlySubjectDescriptors(ThreadContext* context, const unsigned long* set, std::uint32_t n) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  bool held = true;
  for (std::uint32_t fd = 0; fd < n && held; ++fd) {
    if ((set[fd / 64] >> (fd % 64) & 1) == 0) continue;
    held = table->entryOf(static_cast<int>(fd)) != nullptr;
  }
  releaseStaticLock(&table->tableLock, context);
  return held;
}

// A host buffer the handler frees on every way out; none for 0 bytes.
class HostBuffer {
 public:
  explicit HostBuffer(std::size_t size)
      : size(size), bytes(size != 0 ? SyscallLinks::allocateIoBuffer(size, 0) : nullptr) {}
  ~HostBuffer() { std::free(bytes); }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  // Whether the host had no memory left for it.
  bool missing() const { return size != 0 && bytes == nullptr; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(bytes);
  }

 private:
  std::size_t size;
  void* bytes;
};

// The host descriptor sets of one select or pselect6 call: converted from the subject's,
// checked against its table, handed to the host and written back.
class HostDescriptorSets {
 public:
  // n is the subject's count, already cut to its descriptor limit.
  HostDescriptorSets(std::uint32_t n, const std::uint32_t (&addresses)[SET_COUNT])
      : n(n), words(hostFdSetWords(n)), heap(words > INLINE_SET_WORDS ? SET_COUNT * words * sizeof(unsigned long) : 0) {
    for (int i = 0; i < SET_COUNT; ++i) subject[i] = addresses[i];
  }

  // Reads the sets. An inaccessible set is recorded as EFAULT in *failure and the next one
  // is read; a set naming a descriptor the subject does not hold ends the reading with
  // EBADF, and a heap the host cannot give with ENOMEM (false for either).
  bool read(ThreadContext* context, int* failure) {
    if (heap.missing()) {
      *failure = ENOMEM;
      return false;
    }
    unsigned long* storage = words > INLINE_SET_WORDS ? heap.as<unsigned long>() : &inlineWords[0][0];
    for (int i = 0; i < SET_COUNT; ++i) {
      host[i] = nullptr;
      if (subject[i] == 0) continue;
      if (!readableAndWritable(context, subject[i], subjectFdSetBytes(n))) {
        *failure = EFAULT;
        continue;
      }
      host[i] = storage + i * (words > INLINE_SET_WORDS ? words : INLINE_SET_WORDS);
      getFdSet(subject[i], n, host[i]);
      if (!namesOnlySubjectDescriptors(context, host[i], n)) {
        *failure = EBADF;
        return false;
      }
    }
    return true;
  }

  long argument(int i) const { return hostAddress(host[i]); }

  void writeBack() const {
    for (int i = 0; i < SET_COUNT; ++i)
      if (host[i] != nullptr) putFdSet(subject[i], n, host[i]);
  }

 private:
  std::uint32_t n;
  std::uint32_t words;
  std::uint32_t subject[SET_COUNT];
  unsigned long* host[SET_COUNT] = {};
  unsigned long inlineWords[SET_COUNT][INLINE_SET_WORDS];
  HostBuffer heap;
};

// The signal mask a wait runs with: the subject's 8 bytes at an address (none for 0) and
// the host set made of them, without the signals the translator relies on.
class WaitMask {
 public:
  explicit WaitMask(std::uint32_t address) : given(address != 0) {
    HostSignalSet::clear(subject);
    if (given) getSubjectSignalSet(&subject, address, I386_SIGSET_BYTES);
    host = subject;
    removeReservedSignalsFromMask(&host, SIG_SETMASK);
  }

  long argument() const { return given ? hostAddress(&host) : 0; }

  // Which set the signal delivery judges the signal that ended the wait against: the
  // subject's set (which never holds SIGKILL or SIGSTOP) or the set the host waited with.
  enum class HandOver { AS_GIVEN, AS_WAITED };
  // Before the wait: true when a signal the translator queued is due under the wait's mask
  // (the call then ends with EINTR at once).
  bool signalQueued(ThreadContext* context, HandOver which) const {
    return given && SignalManagerAboveOS::takeQueuedSignalForWait(context, judgedSet(which));
  }
  // After the wait: a signal that ended it (EINTR) is judged against the wait's mask.
  void handOverAfterSignal(ThreadContext* context, SyscallError error, long result, HandOver which) const {
    if (given) SignalManagerAboveOS::judgeWaitEndingSignal(context, judgedSet(which), error.isSet() && result == EINTR);
  }

 private:
  sigset_t judgedSet(HandOver which) const {
    if (which == HandOver::AS_WAITED) return host;
    sigset_t set = subject;
    HostSignalSet::remove(set, SIGKILL);
    HostSignalSet::remove(set, SIGSTOP);
    return set;
  }

  bool given;
  sigset_t subject;
  sigset_t host;
};

// The host copy of the subject's pollfd records; none when the array or the count is 0.
class HostPollfds {
 public:
  HostPollfds(std::uint32_t array, std::uint32_t count)
      : array(array), count(array != 0 ? count : 0), buffer(this->count * sizeof(struct pollfd)) {}

  // Whether the host had no memory left for them.
  bool missing() const { return buffer.missing(); }
  void read() const {
    if (count != 0) getPollfds(array, count, buffer.as<struct pollfd>());
  }
  long argument() const { return count != 0 ? hostAddress(buffer.as<void>()) : 0; }
  void writeBack() const {
    if (count != 0) putPollfds(array, count, buffer.as<struct pollfd>());
  }

 private:
  std::uint32_t array;
  std::uint32_t count;
  HostBuffer buffer;
};

// The time the subject gave, read when the record is usable: EFAULT in *failure otherwise.
// A thread about to wait gives up its block store first.
template <typename Time>
bool readWaitTime(ThreadContext* context, std::uint32_t address, Time* time, int* failure,
                  void (*get)(std::uint32_t, Time*, int)) {
  if (!readableAndWritable(context, address, I386_TIME_RECORD_BYTES)) {
    *failure = EFAULT;
    return false;
  }
  leaveCurrentPartition(context);
  get(address, time, 1);
  return true;
}

SyscallReturn doSelect(ThreadContext* context, SyscallError error, std::int32_t n, std::uint32_t readfds,
                       std::uint32_t writefds, std::uint32_t exceptfds, std::uint32_t timeout) {
  if (n < 0) return error.fail(EINVAL);
  // The kernel looks no further than its own table.
  const std::uint32_t count = std::min(static_cast<std::uint32_t>(n), subjectDescriptorLimit(context));
  int failure = 0;
  HostDescriptorSets sets(count, {readfds, writefds, exceptfds});
  if (!sets.read(context, &failure)) return error.fail(failure);
  struct timeval time = {};
  if (timeout != 0 && readWaitTime(context, timeout, &time, &failure, &getI386Timevals) &&
      (time.tv_sec < 0 || time.tv_usec < 0)) {
    failure = EINVAL;
  }
  if (failure != 0) return error.fail(failure);
  long result = 0;
  invokeNativeSyscall5(&result, error.flag, error.passedOn, context, SYS__newselect, static_cast<long>(count),
                       sets.argument(0), sets.argument(1), sets.argument(2), timeout != 0 ? hostAddress(&time) : 0);
  if (context->syscallInterrupted != 0) return static_cast<SyscallReturn>(result);
  if (!error.isSet()) sets.writeBack();
  if (timeout != 0 && (!error.isSet() || result == EINTR)) putI386Timeval(timeout, time);
  return static_cast<SyscallReturn>(result);
}

// A new epoll descriptor becomes the subject's, as an anonymous descriptor under the host's
// name for it.
SyscallReturn doEpollCreate(ThreadContext* context, SyscallError error, int flags) {
  const long made = hostCall(SYS_epoll_create1, flags);
  if (made < 0) return error.fail(errno);
  if (!registerSubjectDescriptor(context, static_cast<int>(made), FDT_ANONYMOUS, nullptr)) return error.fail(EMFILE);
  return static_cast<SyscallReturn>(made);
}

SyscallReturn doEpollPwait(ThreadContext* context, SyscallError error, int epfd, std::uint32_t events,
                           std::int32_t maxevents, std::int32_t timeout, std::uint32_t mask, std::uint32_t maskSize) {
  if (maxevents <= 0 || maxevents > MAX_EPOLL_EVENTS) return error.fail(EINVAL);
  const std::uint32_t count = static_cast<std::uint32_t>(maxevents);
  if (!writable(context, events, count * I386_EPOLL_EVENT_BYTES)) return error.fail(EFAULT);
  if (mask != 0) {
    if (maskSize != I386_SIGSET_BYTES) return error.fail(EINVAL);
    if (!readable(context, mask, I386_SIGSET_BYTES)) return error.fail(EFAULT);
  }
  if (timeout > 0) leaveCurrentPartition(context);
  const WaitMask waitMask(mask);
  HostBuffer ready(count * sizeof(struct epoll_event));
  if (ready.missing()) return error.fail(ENOMEM);
  if (waitMask.signalQueued(context, WaitMask::HandOver::AS_WAITED)) return error.fail(EINTR);
  long result = 0;
  invokeNativeSyscall6(&result, error.flag, error.passedOn, context, SYS_epoll_pwait, epfd,
                       hostAddress(ready.as<void>()), maxevents, timeout, waitMask.argument(),
                       mask != 0 ? static_cast<long>(I386_SIGSET_BYTES) : 0);
  if (context->syscallInterrupted != 0) return static_cast<SyscallReturn>(result);
  if (!error.isSet() && result > 0)
    putEpollEvents(events, ready.as<struct epoll_event>(), static_cast<std::uint32_t>(result));
  waitMask.handOverAfterSignal(context, error, result, WaitMask::HandOver::AS_WAITED);
  return static_cast<SyscallReturn>(result);
}

}  // namespace

SyscallReturn SyscallHandler::select(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSelect(context, error, static_cast<std::int32_t>(call.argument(1)), call.argument(2),
                  call.argument(3), call.argument(4), call.argument(5));
}

SyscallReturn SyscallHandler::old_select(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t block = call.argument(1);
  if (!readable(context, block, i386record::SELECT_ARGUMENTS.bytes)) return error.fail(EFAULT);
  const auto given = getI386Record<I386SelectArguments>(i386record::SELECT_ARGUMENTS, block);
  return doSelect(context, error, given.n, given.readSet, given.writeSet, given.exceptSet, given.timeout);
}

SyscallReturn SyscallHandler::pselect6(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t n = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t timeout = call.argument(5);
  const std::uint32_t maskBlock = call.argument(6);
  if (n < 0) return error.fail(EINVAL);
  const std::uint32_t count = std::min(static_cast<std::uint32_t>(n), subjectDescriptorLimit(context));
  int failure = 0;
  HostDescriptorSets sets(count, {call.argument(2), call.argument(3), call.argument(4)});
  if (!sets.read(context, &failure)) return error.fail(failure);
  // Negative times are the host's to refuse.
  struct timespec time = {};
  if (timeout != 0) readWaitTime(context, timeout, &time, &failure, &getI386Timespecs);
  std::uint32_t mask = 0;
  if (maskBlock != 0) {
    if (readable(context, maskBlock, i386record::SIGNAL_SET_ARGUMENT.bytes)) {
      const auto argument = getI386Record<I386SignalSetArgument>(i386record::SIGNAL_SET_ARGUMENT, maskBlock);
      mask = argument.set;
      if (mask != 0 && !readable(context, mask, I386_SIGSET_BYTES)) failure = EFAULT;
      if (mask != 0 && argument.size != I386_SIGSET_BYTES) failure = EINVAL;
    } else {
      failure = EFAULT;
    }
  }
  if (failure != 0) return error.fail(failure);
  const WaitMask waitMask(mask);
  if (waitMask.signalQueued(context, WaitMask::HandOver::AS_GIVEN)) return error.fail(EINTR);
  const long hostBlock[2] = {waitMask.argument(), static_cast<long>(I386_SIGSET_BYTES)};
  long result = 0;
  invokeNativeSyscall6(&result, error.flag, error.passedOn, context, SYS_pselect6, static_cast<long>(count),
                       sets.argument(0), sets.argument(1), sets.argument(2), timeout != 0 ? hostAddress(&time) : 0,
                       maskBlock != 0 ? hostAddress(hostBlock) : 0);
  if (context->syscallInterrupted != 0) return static_cast<SyscallReturn>(result);
  if (!error.isSet()) sets.writeBack();
  if (timeout != 0 && (!error.isSet() || result == EINTR)) putI386Timespec(timeout, time);
  waitMask.handOverAfterSignal(context, error, result, WaitMask::HandOver::AS_GIVEN);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::poll(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t array = call.argument(1);
  const std::uint32_t count = call.argument(2);
  const std::int32_t timeout = static_cast<std::int32_t>(call.argument(3));
  if (count > subjectDescriptorLimit(context)) return error.fail(EINVAL);
  if (timeout != 0) leaveCurrentPartition(context);
  if (array != 0 && count != 0 && !readableAndWritable(context, array, count * I386_POLLFD_BYTES))
    return error.fail(EFAULT);
  const HostPollfds entries(array, count);
  if (entries.missing()) return error.fail(ENOMEM);
  entries.read();
  long result = 0;
  // Without entries the call is a plain sleep.
  invokeNativeSyscall3(&result, error.flag, error.passedOn, context, SYS_poll, entries.argument(),
                       static_cast<long>(count), static_cast<long>(timeout));
  if (!error.isSet() && context->syscallInterrupted == 0) entries.writeBack();
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::ppoll(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t array = call.argument(1);
  const std::uint32_t count = call.argument(2);
  const std::uint32_t timeout = call.argument(3);
  const std::uint32_t mask = call.argument(4);
  const std::uint32_t maskSize = call.argument(5);
  int failure = 0;
  if (count > subjectDescriptorLimit(context))
    failure = EINVAL;
  else if (array != 0 && count != 0 && !readableAndWritable(context, array, count * I386_POLLFD_BYTES))
    failure = EFAULT;
  struct timespec time = {};
  if (timeout != 0) readWaitTime(context, timeout, &time, &failure, &getI386Timespecs);
  if (mask != 0 && !readable(context, mask, I386_SIGSET_BYTES)) failure = EFAULT;
  if (mask != 0 && maskSize != I386_SIGSET_BYTES) failure = EINVAL;
  if (failure != 0) return error.fail(failure);
  const HostPollfds entries(array, count);
  if (entries.missing()) return error.fail(ENOMEM);
  entries.read();
  const WaitMask waitMask(mask);
  if (waitMask.signalQueued(context, WaitMask::HandOver::AS_GIVEN)) return error.fail(EINTR);
  long result = 0;
  invokeNativeSyscall5(&result, error.flag, error.passedOn, context, SYS_ppoll, entries.argument(),
                       static_cast<long>(count), timeout != 0 ? hostAddress(&time) : 0, waitMask.argument(),
                       static_cast<long>(I386_SIGSET_BYTES));
  if (context->syscallInterrupted == 0) {
    if (!error.isSet()) entries.writeBack();
    if (timeout != 0 && (!error.isSet() || result == EINTR)) putI386Timespec(timeout, time);
  }
  waitMask.handOverAfterSignal(context, error, result, WaitMask::HandOver::AS_GIVEN);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::epoll_create(ThreadContext* context, SyscallCall call, SyscallError error) {
  if (static_cast<std::int32_t>(call.argument(1)) <= 0) return error.fail(EINVAL);
  return doEpollCreate(context, error, 0);
}

SyscallReturn SyscallHandler::epoll_create1(ThreadContext* context, SyscallCall call, SyscallError error) {
  // EPOLL_CLOEXEC has the same value on both sides.
  return doEpollCreate(context, error, static_cast<int>(call.argument(1)));
}

SyscallReturn SyscallHandler::epoll_ctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int epfd = static_cast<int>(call.argument(1));
  const int op = static_cast<int>(call.argument(2));
  const int fd = static_cast<int>(call.argument(3));
  const std::uint32_t event = call.argument(4);
  struct epoll_event host;
  const bool withEvent = op == EPOLL_CTL_ADD || op == EPOLL_CTL_MOD;
  if (!withEvent && op != EPOLL_CTL_DEL) return error.fail(EINVAL);
  if (withEvent && !readable(context, event, I386_EPOLL_EVENT_BYTES)) return error.fail(EFAULT);
  if (!isSubjectDescriptor(context, fd)) return error.fail(EBADF);
  if (withEvent) host = getEpollEvent(event);
  if (hostCall(SYS_epoll_ctl, epfd, op, fd, withEvent ? &host : nullptr) != 0) return error.fail(errno);
  return 0;
}

SyscallReturn SyscallHandler::epoll_wait(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doEpollPwait(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                      static_cast<std::int32_t>(call.argument(3)),
                      static_cast<std::int32_t>(call.argument(4)), 0, 0);
}

SyscallReturn SyscallHandler::epoll_pwait(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doEpollPwait(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                      static_cast<std::int32_t>(call.argument(3)),
                      static_cast<std::int32_t>(call.argument(4)), call.argument(5),
                      call.argument(6));
}
