// The process's resources: resource limits in their 32-bit and 64-bit forms, usage,
// the system's totals, the personality and the file-creation mask. The host's descriptor
// limit stays TRANSLATOR_RESERVED_DESCRIPTORS above what the subject sees: those are the
// translator's.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

namespace {

// Resource numbers 0 to 15 pass the check in doGetrlimit and in prlimit64's own-process path; 16
// and above end with EINVAL before the host is asked.
constexpr std::uint32_t RESOURCE_COUNT = 16;
// All 64 bits set is the host's own value for no limit, so it has to stay out of any arithmetic
// with the reserve. SUBJECT_UNLIMITED is its 32-bit counterpart, and setrlimit translates between
// the two.
constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};
constexpr std::uint32_t SUBJECT_UNLIMITED = 0xFFFFFFFF;

// A limit of the host as the subject sees it: the descriptor limit lower by the
// translator's reserve.
std::uint64_t subjectLimit(std::uint32_t resource, std::uint64_t host) {
  // An unlimited value passes unchanged, since subtracting the reserve would turn it into a huge
  // finite limit.
  if (resource != RLIMIT_NOFILE || host == UNLIMITED) return host;
  // With a reserve of 100, say, a host limit of 1124 shows as 1024. A host limit at or below the
  // reserve shows as 0, as the unsigned subtraction would otherwise wrap around to an enormous
  // limit.
  return host > TRANSLATOR_RESERVED_DESCRIPTORS ? host - TRANSLATOR_RESERVED_DESCRIPTORS : 0;
}

// The host's limits record, in the layout of its system calls.
using HostLimits = struct rlimit;

long hostGetLimits(SyscallError error, std::uint32_t resource, HostLimits* limits) {
  // Failure is reported through error, so callers test error.isSet() before they use *limits.
  return directHostCall(error, SYS_ugetrlimit, resource, reinterpret_cast<long>(limits));
}

// The subject's new limits given to the host. The descriptor limit is raised by the
// translator's reserve on the host and the subject's table follows the new soft limit, all
// under the table's lock; an unlimited descriptor limit would leave no reserve.
// A core limit above zero asks for exact faults from then on.
SyscallReturn setLimits(ThreadContext* context, SyscallError error, std::uint32_t resource, HostLimits wanted) {
  // Every resource but the descriptor limit goes to the host unchanged, and the host also judges
  // resource numbers it does not know.
  if (resource != RLIMIT_NOFILE) {
    const auto result =
        static_cast<SyscallReturn>(directHostCall(error, SYS_setrlimit, resource, reinterpret_cast<long>(&wanted)));
    // Done only once the host has accepted the new limit; a refused call leaves the fault
    // precision as it was.
    if (resource == RLIMIT_CORE && !error.isSet()) raisePrecisionForCores(context);
    return result;
  }
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // Held across both the host call and the resize, so no other holder of the lock sees the host's
  // new limit beside the old slot count. The paths below store their outcome in result instead of
  // returning, because the lock must be released at the end.
  acquireStaticLock(&table->tableLock, context);
  SyscallReturn result = 0;
  const std::uint64_t reserve = TRANSLATOR_RESERVED_DESCRIPTORS;
  // This also keeps the additions below from overflowing: the largest value let through is
  // UNLIMITED - reserve - 1, which becomes UNLIMITED - 1 on the host, still a finite limit. One
  // unlimited value of the two is enough for EPERM.
  if (wanted.rlim_cur >= UNLIMITED - reserve || wanted.rlim_max >= UNLIMITED - reserve) {
    result = error.fail(EPERM);
  } else {
    HostLimits host{wanted.rlim_cur + reserve, wanted.rlim_max + reserve};
    result = static_cast<SyscallReturn>(directHostCall(error, SYS_setrlimit, resource, reinterpret_cast<long>(&host)));
    // The table changes only after the host took the limit. It follows the subject's number
    // without the reserve, and a call that changes just the hard limit leaves it alone.
    if (!error.isSet() && wanted.rlim_cur != table->slotCount) {
      // Runs before the resize, while slotCount still holds the old size.
      SyscallLinks::protectControlSocket(context, static_cast<int>(table->slotCount));
      if (wanted.rlim_cur != table->slotCount) table->resize(static_cast<std::uint32_t>(wanted.rlim_cur));
    }
  }
  releaseStaticLock(&table->tableLock, context);
  return result;
}

// Shared by getrlimit and old_getrlimit, which differ only in clamp, the largest value their
// 32-bit fields may report. The resource is judged before the address, so a call with both wrong
// gets EINVAL.
SyscallReturn doGetrlimit(ThreadContext* context, SyscallError error, std::uint32_t resource, std::uint32_t address,
                          std::uint32_t clamp) {
  if (resource >= RESOURCE_COUNT) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, address, i386record::RLIMIT.bytes, false, true)) return error.fail(EFAULT);
  HostLimits host{};
  const long result = hostGetLimits(error, resource, &host);
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  const std::uint64_t current = subjectLimit(resource, host.rlim_cur);
  const std::uint64_t maximum = subjectLimit(resource, host.rlim_max);
  // With a clamp of 0xFFFFFFFF, a host limit of 5368709120 (5 GiB) and an unlimited one both come
  // out as 4294967295, which the subject reads as unlimited.
  const HostLimits clamped{current > clamp ? clamp : current, maximum > clamp ? clamp : maximum};
  putI386Records(i386record::RLIMIT, address, &clamped);
  return static_cast<SyscallReturn>(result);
}

// The 64-bit records need neither widening nor clamping: all ones already equals UNLIMITED.
HostLimits readLimits64(std::uint32_t address) { return getI386Record<HostLimits>(i386record::RLIMIT64, address); }

void writeLimits64(std::uint32_t address, const HostLimits& limits) {
  putI386Records(i386record::RLIMIT64, address, &limits);
}

// sysinfo's memory totals.
constexpr int MEMORY_VALUES = 8;

}  // namespace

SyscallReturn SyscallHandler::getrlimit(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doGetrlimit(context, error, call.argument(1), call.argument(2), 0xFFFFFFFF);
}

SyscallReturn SyscallHandler::old_getrlimit(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The clamp is the largest signed 32-bit value. Handed back through setrlimit it stays the
  // finite limit 2147483647, since only 0xFFFFFFFF is widened there.
  return doGetrlimit(context, error, call.argument(1), call.argument(2), 0x7FFFFFFF);
}

SyscallReturn SyscallHandler::setrlimit(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t resource = call.argument(1);
  const std::uint32_t address = call.argument(2);
  if (!isSubjectExtentAccessible(context, address, i386record::RLIMIT.bytes, true, false)) return error.fail(EFAULT);
  HostLimits wanted;
  getI386Records(i386record::RLIMIT, address, &wanted);
  // Without this, the subject's 0xFFFFFFFF would reach the host as a finite limit of 4294967295.
  // For the descriptor limit the widened value leads to EPERM in setLimits.
  const auto widen = [](rlim_t limit) { return limit == SUBJECT_UNLIMITED ? UNLIMITED : limit; };
  return setLimits(context, error, resource, HostLimits{widen(wanted.rlim_cur), widen(wanted.rlim_max)});
}

SyscallReturn SyscallHandler::prlimit64(ThreadContext* context, SyscallCall call, SyscallError error) {
  const auto pid = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t resource = call.argument(2);
  const std::uint32_t newLimits = call.argument(3);
  const std::uint32_t oldLimits = call.argument(4);
  // Both addresses are checked before anything is changed, so an unusable old-limits address
  // cannot leave the new limits already applied.
  if (newLimits != 0 && !isSubjectExtentAccessible(context, newLimits, i386record::RLIMIT64.bytes, true, false)) {
    return error.fail(EFAULT);
  }
  if (oldLimits != 0 && !isSubjectExtentAccessible(context, oldLimits, i386record::RLIMIT64.bytes, false, true)) {
    return error.fail(EFAULT);
  }
  // Pid 0 and the process's own pid both mean the caller, whose descriptor limit must go through
  // setLimits to keep its table in step.
  if (pid != 0 && pid != ::getpid()) {
    // Another process: its limits are the host's own.
    HostLimits wanted{};
    if (newLimits != 0) wanted = readLimits64(newLimits);
    HostLimits previous{};
    const long result = directHostCall(error, SYS_prlimit64, pid, resource,
                                       newLimits != 0 ? reinterpret_cast<long>(&wanted) : 0,
                                       oldLimits != 0 ? reinterpret_cast<long>(&previous) : 0);
    if (error.isSet()) return static_cast<SyscallReturn>(result);
    if (oldLimits != 0) writeLimits64(oldLimits, previous);
    return static_cast<SyscallReturn>(result);
  }
  if (resource >= RESOURCE_COUNT) return error.fail(EINVAL);
  HostLimits previous{};
  // The old limits are fetched before the new ones are set, otherwise the subject would get back
  // its own new values.
  if (oldLimits != 0) {
    const long result = hostGetLimits(error, resource, &previous);
    if (error.isSet()) return static_cast<SyscallReturn>(result);
    previous = HostLimits{subjectLimit(resource, previous.rlim_cur), subjectLimit(resource, previous.rlim_max)};
  }
  if (newLimits != 0) {
    const SyscallReturn result = setLimits(context, error, resource, readLimits64(newLimits));
    if (error.isSet()) return result;
  }
  // Written last: a failed change leaves the subject's old-limits record untouched, and the new
  // limits have already been read if both addresses name the same record.
  if (oldLimits != 0) writeLimits64(oldLimits, previous);
  return 0;
}

SyscallReturn SyscallHandler::getrusage(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!isSubjectExtentAccessible(context, address, I386_RUSAGE_BYTES, false, true)) return error.fail(EFAULT);
  struct rusage host {};
  // The first argument is signed because RUSAGE_CHILDREN is -1; left unsigned it would be
  // 4294967295.
  const long result = directHostCall(error, SYS_getrusage, static_cast<std::int32_t>(call.argument(1)),
                                     reinterpret_cast<long>(&host));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  putRusage(address, &host);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::sysinfo(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  // The i386 record has 56 bytes of fields, the last being the memory unit, and 8 bytes of
  // padding.
  constexpr std::uint32_t SUBJECT_BYTES = 64;
  if (!isSubjectExtentAccessible(context, address, SUBJECT_BYTES, false, true)) return error.fail(EFAULT);
  struct sysinfo host {};
  const long result = directHostCall(error, SYS_sysinfo, reinterpret_cast<long>(&host));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  unsigned long* const memory[MEMORY_VALUES] = {&host.totalram,  &host.freeram,  &host.sharedram, &host.bufferram,
                                                &host.totalswap, &host.freeswap, &host.totalhigh, &host.freehigh};
  // Totals beyond 32 bits are given in larger units: shifted right by the significant
  // bits of the largest high half, the unit grown to match.
  std::uint32_t largestHigh = 0;
  // One shift serves all eight values, as the record has a single unit. For a largest total of 6
  // GiB, 0x180000000, the high half is 1 and the shift 1: the total becomes 0xC0000000 and a unit
  // of 1 becomes 2. Low bits shifted out are lost.
  for (const unsigned long* value : memory) {
    const auto high = static_cast<std::uint32_t>(*value >> 32);
    if (high > largestHigh) largestHigh = high;
  }
  // Stays 0 when every total fits in 32 bits, which leaves values and unit as the host gave them.
  // A largest high half of 5, binary 101, gives 3.
  int shift = 0;
  while (shift < 32 && (largestHigh >> shift) != 0) ++shift;
  for (unsigned long* value : memory) *value >>= shift;
  // The unit has 32 bits, and shifting it by 32 is undefined in C++, so that case is set to 0
  // explicitly.
  host.mem_unit = shift == 32 ? 0 : host.mem_unit << shift;
  putI386Records(i386record::SYSINFO, address, &host);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::personality(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_personality, call.argument(1)));
}

SyscallReturn SyscallHandler::umask(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The host keeps the mask and returns the previous one, so nothing is recorded here.
  return static_cast<SyscallReturn>(directHostCall(error, SYS_umask, call.argument(1)));
}
