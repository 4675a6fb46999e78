// Time, clocks, interval timers, POSIX timers and timer descriptors. The host keeps every
// clock and timer; the handlers convert the i386 records (32-bit time_t and long) to the
// host's and back.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/timex.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386TimeLayouts.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::uint32_t TIME_T_BYTES = 4;

// Asks for write access alone, as readable asks for read access alone; adjtimex, whose record goes
// both ways, asks for both at once.
bool writable(ThreadContext* context, std::uint32_t address, std::uint32_t bytes) {
  return isSubjectExtentAccessible(context, address, bytes, false, true);
}

bool readable(ThreadContext* context, std::uint32_t address, std::uint32_t bytes) {
  return isSubjectExtentAccessible(context, address, bytes, true, false);
}

// The host's address for a record the subject handed over: the record, or an address the
// host refuses when the subject's is not readable.
constexpr long REFUSED_ADDRESS = -1;

// A sleep of the calling thread: the thread gives up its block store first; the remainder
// is written only when the host call was interrupted by a signal and will not be issued
// again.
SyscallReturn sleepFor(ThreadContext* context, SyscallError error, std::uint32_t request, std::uint32_t remainder,
                       long number, long clock, long flags, bool clockForm) {
  // Both addresses are checked before the sleep, so a bad remainder address fails immediately and
  // not after the time has passed.
  if (!readable(context, request, I386_TIME_RECORD_BYTES)) return error.fail(EFAULT);
  if (remainder != 0 && !writable(context, remainder, I386_TIME_RECORD_BYTES)) return error.fail(EFAULT);
  // The restart is requested only when there was a partition to give up; a thread that holds none
  // sleeps and carries on without it.
  if (context->currentPartition != nullptr) {
    context->currentPartition = nullptr;
    context->restartRequested = 1;
  }
  struct timespec wanted;
  getI386Timespecs(request, &wanted, 1);
  struct timespec left = {};
  // The host writes the remainder into a local in its own layout, or gets null when the subject
  // did not ask for one.
  const long leftAddress = remainder != 0 ? reinterpret_cast<long>(&left) : 0;
  long result = 0;
  // The clock form takes clock and flags ahead of the two records; the plain form has just the
  // records, and ignores the clock and flags passed in.
  if (clockForm) {
    invokeNativeSyscall4(&result, error.flag, error.passedOn, context, number, clock, flags,
                         reinterpret_cast<long>(&wanted), leftAddress);
  } else {
    invokeNativeSyscall2(&result, error.flag, error.passedOn, context, number, reinterpret_cast<long>(&wanted),
                         leftAddress);
  }
  // With the error flag set, result holds the positive error number, hence the comparison with
  // EINTR. A relative sleep of 5 s interrupted after 2 s gives the subject about 3 s here; a sleep
  // that runs to its end leaves the subject's remainder record untouched.
  if (error.isSet() && result == EINTR && remainder != 0 && context->syscallInterrupted == 0) {
    putI386Timespec(remainder, left);
  }
  return static_cast<SyscallReturn>(result);
}

// The settime calls of the two timer kinds: a new value (required), the old one written
// back when asked for.
SyscallReturn setTimerValue(ThreadContext* context, SyscallError error, long number, long timer, long flags,
                            std::uint32_t newValue, std::uint32_t oldValue, bool nullNewValueRefused) {
  // The order of the checks decides the error. With nullNewValueRefused set, a null new value and
  // an unwritable old address give EFAULT, while a null new value with old address 0 gives EINVAL.
  if (oldValue != 0 && !writable(context, oldValue, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  if (newValue == 0 && nullNewValueRefused) return error.fail(EINVAL);
  // Where a null new value is not refused above, it is judged here like every other address.
  if (!readable(context, newValue, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  struct itimerspec wanted;
  getI386Itimerspec(newValue, &wanted);
  struct itimerspec previous = {};
  const long result = directHostCall(error, number, timer, flags, reinterpret_cast<long>(&wanted),
                                     oldValue != 0 ? reinterpret_cast<long>(&previous) : 0);
  // The old value goes back only after success, so a failed call leaves the subject's record as it
  // was.
  if (!error.isSet() && oldValue != 0) putI386Itimerspec(oldValue, previous);
  return static_cast<SyscallReturn>(result);
}

// Serves both timer_gettime and timerfd_gettime, which differ only in the call number and in
// whether timer is a timer id or a descriptor. The subject's record is checked first, so an
// unwritable address gives EFAULT before the host looks at the timer.
SyscallReturn getTimerValue(ThreadContext* context, SyscallError error, long number, long timer,
                            std::uint32_t value) {
  if (!writable(context, value, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  struct itimerspec current = {};
  const long result = directHostCall(error, number, timer, reinterpret_cast<long>(&current));
  if (!error.isSet()) putI386Itimerspec(value, current);
  return static_cast<SyscallReturn>(result);
}

// An interval timer's fields as the subject means them: microseconds of a million or more
// carried into the seconds, and negative seconds the longest time there is.
void normaliseTimerField(struct timeval* field) {
  constexpr long MICROSECONDS = 1000000;
  // 3 s and 2500000 us become 5 s and 500000 us. The test reads the low 32 bits as a signed
  // number, so negative microseconds are not carried and reach the host as they are.
  if (static_cast<std::int32_t>(field->tv_usec) > MICROSECONDS - 1) {
    field->tv_sec += field->tv_usec / MICROSECONDS;
    field->tv_usec %= MICROSECONDS;
  }
  // This must follow the carry, which can itself overflow the subject's 32-bit seconds: 0x7FFFFFFF
  // s and 1000000 us give 0x80000000, negative as a 32-bit number, and are cut back to 0x7FFFFFFF.
  if (static_cast<std::int32_t>(field->tv_sec) < 0) field->tv_sec = 0x7FFFFFFF;
}

}  // namespace

// -- the time of day ---------------------------------------------------------------------

SyscallReturn SyscallHandler::time(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  if (address != 0 && !writable(context, address, TIME_T_BYTES)) return error.fail(EFAULT);
  bool failed = false;
  // The host gets no address, since its time_t is wider than the subject's 4-byte word; the word
  // is stored separately below.
  const long result = nativeTime(&failed, error.passedOn, nullptr);
  // On failure the result is the error number itself, which is what fail expects.
  if (failed) return error.fail(static_cast<int>(result));
  if (address != 0) putSubjectWord(address, static_cast<std::uint32_t>(result));
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::stime(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  long seconds = 0;
  // Starts as the refused address and becomes the local's only once the subject's word has proved
  // readable. The host call is made either way, so the error comes from the host.
  long hostAddress = REFUSED_ADDRESS;
  if (readable(context, address, TIME_T_BYTES)) {
    seconds = static_cast<long>(getSubjectWord(address));
    hostAddress = reinterpret_cast<long>(&seconds);
  }
  return static_cast<SyscallReturn>(directHostCall(error, SYS_stime, hostAddress));
}

SyscallReturn SyscallHandler::gettimeofday(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t timeAddress = call.argument(1);
  const std::uint32_t zoneAddress = call.argument(2);
  struct timeval now;
  struct timezone zone;
  // Both records are fetched into locals whatever the subject asked for; with two null addresses
  // the call just returns 0.
  if (::gettimeofday(&now, &zone) != 0) return error.fail(errno);
  SyscallReturn result = 0;
  if (timeAddress != 0) {
    if (writable(context, timeAddress, I386_TIME_RECORD_BYTES)) {
      putI386Timeval(timeAddress, now);
    } else {
      // An unwritable time address does not end the call: the zone is still written if it can be,
      // and this error is returned at the end. An unwritable zone address does end it, with the
      // time already stored.
      result = error.fail(EFAULT);
    }
  }
  if (zoneAddress != 0) {
    if (!writable(context, zoneAddress, i386record::TIMEZONE.bytes)) return error.fail(EFAULT);
    putI386Records(i386record::TIMEZONE, zoneAddress, &zone);
  }
  return result;
}

SyscallReturn SyscallHandler::settimeofday(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t timeAddress = call.argument(1);
  const std::uint32_t zoneAddress = call.argument(2);
  struct timeval wanted;
  // Each of the two records has three cases: null stays null, which tells the host to leave that
  // setting alone; an unreadable address becomes the refused one; a readable record is converted
  // and the local's address passed.
  long hostTime = 0;
  if (timeAddress != 0) {
    hostTime = REFUSED_ADDRESS;
    if (readable(context, timeAddress, I386_TIME_RECORD_BYTES)) {
      getI386Timevals(timeAddress, &wanted, 1);
      hostTime = reinterpret_cast<long>(&wanted);
    }
  }
  struct timezone zone;
  long hostZone = 0;
  if (zoneAddress != 0) {
    hostZone = REFUSED_ADDRESS;
    if (readable(context, zoneAddress, i386record::TIMEZONE.bytes)) {
      getI386Records(i386record::TIMEZONE, zoneAddress, &zone);
      hostZone = reinterpret_cast<long>(&zone);
    }
  }
  return static_cast<SyscallReturn>(directHostCall(error, SYS_settimeofday, hostTime, hostZone));
}

SyscallReturn SyscallHandler::times(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  if (address != 0 && !writable(context, address, i386record::TMS.bytes)) return error.fail(EFAULT);
  struct tms usage = {};
  // A null address is passed on as null; the host then fills no record and still returns its tick
  // count.
  const long result = directHostCall(error, SYS_times, address != 0 ? reinterpret_cast<long>(&usage) : 0);
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  if (address != 0) putI386Records(i386record::TMS, address, &usage);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::adjtimex(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  // The record is input and output at once: the subject's modes and values go in, and the clock's
  // resulting state comes back into the same place.
  if (!isSubjectExtentAccessible(context, address, I386_TIMEX_BYTES, true, true)) return error.fail(EFAULT);
  struct timex clock = {};
  getI386Timex(address, &clock);
  const long result = directHostCall(error, SYS_adjtimex, reinterpret_cast<long>(&clock));
  // The call's result is the clock state, which can be nonzero on success, so the error flag and
  // not the result decides whether to write back.
  if (!error.isSet()) putI386Timex(address, clock);
  return static_cast<SyscallReturn>(result);
}

// -- clocks and sleeping -------------------------------------------------------------------

SyscallReturn SyscallHandler::clock_settime(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!readable(context, address, I386_TIME_RECORD_BYTES)) return error.fail(EFAULT);
  struct timespec wanted;
  getI386Timespecs(address, &wanted, 1);
  // The clock number keeps its sign, because Linux uses negative ids for the CPU clocks of
  // particular processes and threads.
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_clock_settime, call.signedArgument(1), reinterpret_cast<long>(&wanted)));
}

SyscallReturn SyscallHandler::clock_gettime(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!writable(context, address, I386_TIME_RECORD_BYTES)) return error.fail(EFAULT);
  struct timespec now;
  // The C library call returns -1 and leaves the reason in errno, unlike directHostCall, whose
  // result is handed back as it is.
  if (::clock_gettime(static_cast<clockid_t>(call.signedArgument(1)), &now) != 0) return error.fail(errno);
  putI386Timespec(address, now);
  return 0;
}

SyscallReturn SyscallHandler::clock_getres(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  const auto clock = static_cast<clockid_t>(call.signedArgument(1));
  // A null address is valid here: the host still checks the clock number but writes no resolution.
  if (address == 0) return static_cast<SyscallReturn>(directHostCall(error, SYS_clock_getres, clock, 0));
  if (!writable(context, address, I386_TIME_RECORD_BYTES)) return error.fail(EFAULT);
  struct timespec resolution;
  if (::clock_getres(clock, &resolution) != 0) return error.fail(errno);
  putI386Timespec(address, resolution);
  return 0;
}

SyscallReturn SyscallHandler::nanosleep(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The two zeros fill the clock and flags places, which sleepFor does not use when clockForm is
  // false.
  return sleepFor(context, error, call.argument(1), call.argument(2), SYS_nanosleep, 0, 0, false);
}

SyscallReturn SyscallHandler::clock_nanosleep(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The records are the third and fourth arguments here. The flags go to the host unchanged; with
  // TIMER_ABSTIME the request is a point in time, not a length.
  return sleepFor(context, error, call.argument(3), call.argument(4), SYS_clock_nanosleep,
                  call.signedArgument(1), call.argument(2), true);
}

// -- interval timers -------------------------------------------------------------------------

SyscallReturn SyscallHandler::setitimer(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t newValue = call.argument(2);
  const std::uint32_t oldValue = call.argument(3);
  if (!readable(context, newValue, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  if (oldValue != 0 && !writable(context, oldValue, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  struct itimerval wanted;
  getI386Itimerval(newValue, &wanted);
  // Interval and first expiry are carried separately before the host sees them, because it refuses
  // microseconds of a million or more: 1 s and 1500000 us are set as 2 s and 500000 us.
  normaliseTimerField(&wanted.it_interval);
  normaliseTimerField(&wanted.it_value);
  struct itimerval previous = {};
  const long result =
      directHostCall(error, SYS_setitimer, call.signedArgument(1), reinterpret_cast<long>(&wanted),
                     oldValue != 0 ? reinterpret_cast<long>(&previous) : 0);
  if (!error.isSet() && oldValue != 0) putI386Itimerval(oldValue, previous);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::getitimer(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  // Which timer is meant is left to the host to check, so an unwritable address gives EFAULT even
  // when the timer number is bad too.
  if (!writable(context, address, I386_TIMER_VALUE_BYTES)) return error.fail(EFAULT);
  struct itimerval current = {};
  const long result =
      directHostCall(error, SYS_getitimer, call.signedArgument(1), reinterpret_cast<long>(&current));
  if (!error.isSet()) putI386Itimerval(address, current);
  return static_cast<SyscallReturn>(result);
}

// -- POSIX timers -----------------------------------------------------------------------------

SyscallReturn SyscallHandler::timer_create(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t eventAddress = call.argument(2);
  const std::uint32_t idAddress = call.argument(3);
  if (eventAddress != 0 && !readable(context, eventAddress, I386_SIGEVENT_BYTES)) return error.fail(EFAULT);
  // Checked before the host creates anything; otherwise a bad address would leave a timer whose id
  // the subject never learned.
  if (!writable(context, idAddress, 4)) return error.fail(EFAULT);
  struct sigevent event;
  if (eventAddress != 0) getI386Sigevent(eventAddress, &event);
  int timer = 0;
  // Without an event record the host gets null and applies its default, a SIGALRM at expiry.
  const long result =
      directHostCall(error, SYS_timer_create, call.signedArgument(1),
                     eventAddress != 0 ? reinterpret_cast<long>(&event) : 0, reinterpret_cast<long>(&timer));
  // The subject receives the host's own timer id, so the later timer calls pass it straight back
  // without a lookup.
  if (!error.isSet()) putSubjectWord(idAddress, static_cast<std::uint32_t>(timer));
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::timer_settime(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The final true makes a null new value fail with EINVAL; timerfd_settime passes false and
  // leaves it to the readability check.
  return setTimerValue(context, error, SYS_timer_settime, call.signedArgument(1),
                       call.signedArgument(2), call.argument(3), call.argument(4), true);
}

SyscallReturn SyscallHandler::timer_gettime(ThreadContext* context, SyscallCall call, SyscallError error) {
  return getTimerValue(context, error, SYS_timer_gettime, call.signedArgument(1), call.argument(2));
}

SyscallReturn SyscallHandler::timer_getoverrun(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The overrun count is a plain number, so there is no record to convert.
  return static_cast<SyscallReturn>(directHostCall(error, SYS_timer_getoverrun, call.signedArgument(1)));
}

SyscallReturn SyscallHandler::timer_delete(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_timer_delete, call.signedArgument(1)));
}

// -- timer descriptors ---------------------------------------------------------------------

SyscallReturn SyscallHandler::timerfd_create(ThreadContext* context, SyscallCall call, SyscallError error) {
  const long result =
      directHostCall(error, SYS_timerfd_create, call.signedArgument(1), call.signedArgument(2));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  // The subject uses the host's descriptor number itself; it is registered as a timer descriptor
  // before the subject gets to see it.
  const int fd = static_cast<int>(result);
  if (!registerSubjectDescriptor(context, fd, FDT_TIMER, nullptr)) return error.fail(EMFILE);
  return fd;
}

SyscallReturn SyscallHandler::timerfd_settime(ThreadContext* context, SyscallCall call, SyscallError error) {
  return setTimerValue(context, error, SYS_timerfd_settime, call.signedArgument(1),
                       call.signedArgument(2), call.argument(3), call.argument(4), false);
}

SyscallReturn SyscallHandler::timerfd_gettime(ThreadContext* context, SyscallCall call, SyscallError error) {
  return getTimerValue(context, error, SYS_timerfd_gettime, call.signedArgument(1), call.argument(2));
}

// -- file times ------------------------------------------------------------------------------

SyscallReturn SyscallHandler::utime(ThreadContext* context, SyscallCall call, SyscallError error) {
  pathcall::CallPath path;
  // The path is copied and transformed before the times are looked at, so a bad path is reported
  // ahead of a bad times address.
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  const std::uint32_t timesAddress = call.argument(2);
  struct utimbuf given;
  // Stays null when the subject gives no record, which asks for the current time; both the
  // special-file route and the host route tell the cases apart by it.
  struct utimbuf* times = nullptr;
  if (timesAddress != 0) {
    if (!readable(context, timesAddress, i386record::UTIMBUF.bytes)) return error.fail(EFAULT);
    getI386Records(i386record::UTIMBUF, timesAddress, &given);
    times = &given;
  }
  SyscallReturn result = 0;
  // A special file answers from its absolute path, and the host call below is then not made.
  if (dispatchSpecialFileUtime(context, error, &result, path.absolute, times)) {
    return pathcall::specialResult(result, path.absolute);
  }
  // The subject's record has whole seconds only, so the microseconds stay 0: access time 100 and
  // modification time 200 become {100, 0} and {200, 0}, in that order.
  struct timeval pair[2] = {};
  if (times != nullptr) {
    pair[0].tv_sec = given.actime;
    pair[1].tv_sec = given.modtime;
  }
  // Done only for paths no special file has claimed, and before path.host is used for the host
  // call.
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  bool failed = false;
  const long answer = nativeUtimes(&failed, error.passedOn, path.host, times != nullptr ? pair : nullptr);
  if (failed) return error.fail(static_cast<int>(answer));
  return static_cast<SyscallReturn>(answer);
}

SyscallReturn SyscallHandler::utimes(ThreadContext* context, SyscallCall call, SyscallError error) {
  // AT_FDCWD makes a relative path start at the current directory, as in utime.
  return pathcall::utimesPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2));
}
