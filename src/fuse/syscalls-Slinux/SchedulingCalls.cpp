// Priorities, scheduling policies, CPU affinity and the current CPU. The translator binds
// the subject's threads to CPUs in two memory-consistency modes (exclusive and affinity);
// once the subject sets an affinity or a real-time policy itself, the process gives those
// modes up, and another translated process is asked to give them up.
#include "fuse/syscalls-Slinux/SchedulingCalls.h"

#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386BitWords.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

constexpr std::int32_t EXCLUSIVE_MODE = 1;
constexpr std::int32_t AFFINITY_MODE = 2;
constexpr std::uint32_t SCHED_OTHER_POLICY = 0;
// The most bytes of a CPU mask the affinity calls read or fill: 65536 CPUs, more than
// any kernel supports; the kernel too ignores what lies beyond its own mask.
constexpr std::uint32_t MOST_MASK_BYTES = 8192;

// The host mask's size for a subject length: whole 64-bit words, at least one.
std::uint32_t hostMaskBytes(std::uint32_t length) { return std::max<std::uint32_t>((length + 7) & ~7u, 8); }

}  // namespace

std::uint32_t configuredProcessorCount() {
  Fuse* fuse = theFuse != nullptr && theFuse->instanceKind == 1 ? static_cast<Fuse*>(theFuse) : nullptr;
  if (fuse == nullptr) return static_cast<std::uint32_t>(get_nprocs_conf());
  if (fuse->configuredProcessors == 0) fuse->configuredProcessors = static_cast<std::uint32_t>(get_nprocs_conf());
  return fuse->configuredProcessors;
}

bool prepareSchedulingChange(ThreadContext* context, std::int32_t pid) {
  if (pid != 0) {
    ProcessInformation process(pid, static_cast<std::int32_t>(context->processRelation));
    process.determineProcessKind();
    if (process.kind == ProcessInformation::KIND_OTHER_PROCESS) {
      process.probeProcess(nullptr);
      return SyscallLinks::requestDisableAffinityMode(context, process.threadGroup);
    }
    if (process.kind != ProcessInformation::KIND_THIS_PROCESS) return true;
  }
  if (memoryConsistencyMode == EXCLUSIVE_MODE || memoryConsistencyMode == AFFINITY_MODE) {
    FuseLinks::disableExclusiveModeReevaluation();
    FuseLinks::disableAffinityModeReevaluation();
    FuseLinks::reevaluateMemoryConsistencyMode(context);
  }
  return true;
}

SyscallReturn SyscallHandler::nice(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_nice, call.signedArgument(1)));
}

// The host's answer is the kernel's form, 20 minus the nice value, as i386 gives it.
SyscallReturn SyscallHandler::getpriority(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_getpriority, call.argument(1), call.argument(2)));
}

SyscallReturn SyscallHandler::setpriority(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_setpriority, call.argument(1),
                                                   call.argument(2), call.signedArgument(3)));
}

// The parameter calls answer EINVAL for a block the subject may not use, as the kernel does.
SyscallReturn SyscallHandler::sched_setparam(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!isSubjectExtentAccessible(context, address, i386record::SCHED_PARAM.bytes, true, false)) return error.fail(EINVAL);
  const auto param = getI386Record<struct sched_param>(i386record::SCHED_PARAM, address);
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_sched_setparam, call.argument(1), reinterpret_cast<long>(&param)));
}

SyscallReturn SyscallHandler::sched_getparam(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!isSubjectExtentAccessible(context, address, i386record::SCHED_PARAM.bytes, false, true)) return error.fail(EINVAL);
  struct sched_param param = {};
  const long result =
      directHostCall(error, SYS_sched_getparam, call.argument(1), reinterpret_cast<long>(&param));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  putI386Records(i386record::SCHED_PARAM, address, &param);
  return static_cast<SyscallReturn>(result);
}

// A real-time policy the host accepted takes the process out of the CPU-binding modes.
SyscallReturn SyscallHandler::sched_setscheduler(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t pid = call.signedArgument(1);
  const std::uint32_t policy = call.argument(2);
  const std::uint32_t address = call.argument(3);
  if (!isSubjectExtentAccessible(context, address, i386record::SCHED_PARAM.bytes, true, false)) return error.fail(EFAULT);
  const auto param = getI386Record<struct sched_param>(i386record::SCHED_PARAM, address);
  if (policy == SCHED_OTHER_POLICY && param.sched_priority != 0) return error.fail(EINVAL);
  const long result =
      directHostCall(error, SYS_sched_setscheduler, pid, static_cast<long>(policy), reinterpret_cast<long>(&param));
  if (policy != SCHED_OTHER_POLICY && !error.isSet()) prepareSchedulingChange(context, pid);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::sched_getscheduler(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sched_getscheduler, call.argument(1)));
}

SyscallReturn SyscallHandler::sched_yield(ThreadContext*, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sched_yield));
}

SyscallReturn SyscallHandler::sched_get_priority_max(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sched_get_priority_max, call.argument(1)));
}

SyscallReturn SyscallHandler::sched_get_priority_min(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sched_get_priority_min, call.argument(1)));
}

SyscallReturn SyscallHandler::sched_rr_get_interval(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(2);
  if (!isSubjectExtentAccessible(context, address, I386_TIME_RECORD_BYTES, false, true)) return error.fail(EFAULT);
  struct timespec interval = {};
  const long result =
      directHostCall(error, SYS_sched_rr_get_interval, call.argument(1), reinterpret_cast<long>(&interval));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  putI386Timespec(address, interval);
  return static_cast<SyscallReturn>(result);
}

// The subject's mask of len bytes as whole 32-bit words (trailing bytes ignored): subject
// word i lands in host word i / 2, in its low half for even i.
SyscallReturn SyscallHandler::sched_setaffinity(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t pid = call.signedArgument(1);
  const std::uint32_t length = std::min(call.argument(2), MOST_MASK_BYTES);
  const std::uint32_t address = call.argument(3);
  if (!prepareSchedulingChange(context, pid)) return error.fail(EPERM);
  const std::uint32_t words = length / 4;
  if (!isSubjectRangeAccessible(context, address, true, false) ||
      !isSubjectExtentAccessible(context, address, 4 * words, true, false))
    return error.fail(EFAULT);
  const std::uint32_t hostBytes = hostMaskBytes(length);
  std::unique_ptr<unsigned long[]> mask(new (std::nothrow) unsigned long[hostBytes / 8]());
  if (!mask) return error.fail(ENOMEM);
  getSubjectBitWords(address, 4 * words, mask.get());
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sched_setaffinity, pid, static_cast<long>(hostBytes),
                                                   reinterpret_cast<long>(mask.get())));
}

// Answers the bytes of 32-bit words the configured processors need, not the host's count.
SyscallReturn SyscallHandler::sched_getaffinity(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t pid = call.signedArgument(1);
  const std::uint32_t length = call.argument(2);
  const std::uint32_t address = call.argument(3);
  const std::uint32_t processors = configuredProcessorCount();
  if (!prepareSchedulingChange(context, pid)) return error.fail(EPERM);
  if (!isSubjectRangeAccessible(context, address, false, true)) return error.fail(EFAULT);
  const std::uint32_t needed = ((processors + 31) / 8) & ~3u;
  if (length < needed) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, address, needed, false, true)) return error.fail(EFAULT);
  const std::uint32_t hostBytes = hostMaskBytes(std::min(length, std::max(needed, MOST_MASK_BYTES)));
  std::unique_ptr<unsigned long[]> mask(new (std::nothrow) unsigned long[hostBytes / 8]());
  if (!mask) return error.fail(ENOMEM);
  const long result = directHostCall(error, SYS_sched_getaffinity, pid, static_cast<long>(hostBytes),
                                     reinterpret_cast<long>(mask.get()));
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  putSubjectBitWords(address, needed, mask.get());
  return static_cast<SyscallReturn>(needed);
}

// A host without getcpu answers CPU 0 on node 0. Each value the subject asked for is
// stored where it may be written, whatever the host answered.
SyscallReturn SyscallHandler::getcpu(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t cpuAddress = call.argument(1);
  const std::uint32_t nodeAddress = call.argument(2);
  std::uint32_t values[2] = {0, 0};
  int hostFlag = 0;
  long result = directHostCall(SyscallError{&hostFlag, nullptr}, SYS_getcpu, reinterpret_cast<long>(&values[0]),
                               reinterpret_cast<long>(&values[1]), 0);
  if (hostFlag != 0 && result == ENOSYS) {
    hostFlag = 0;
    result = 0;
    values[0] = values[1] = 0;
  }
  if (hostFlag != 0) error.fail(static_cast<int>(result));
  const std::uint32_t addresses[2] = {cpuAddress, nodeAddress};
  for (int i = 0; i < 2; ++i) {
    if (addresses[i] == 0) continue;
    if (!isSubjectExtentAccessible(context, addresses[i], 4, false, true)) {
      result = error.fail(EFAULT);
      continue;
    }
    putSubjectWord(addresses[i], values[i]);
  }
  return static_cast<SyscallReturn>(result);
}
