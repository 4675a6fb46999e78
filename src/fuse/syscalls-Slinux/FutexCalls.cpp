// futex and the robust-list calls. Subject memory keeps the x86 byte order while the host
// kernel compares words in its own: every value the kernel compares with a word is
// byte-reversed on the way, and a word is named by its host address, where its page now
// lives.
#include <linux/futex.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// The command is the operation without the private and clock flags.
constexpr std::uint32_t COMMAND_BITS = 0x7f;

bool isWait(std::uint32_t command) { return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET; }
bool isRequeue(std::uint32_t command) { return command == FUTEX_REQUEUE || command == FUTEX_CMP_REQUEUE; }

// The commands served. The others (wake-op, the priority-inheritance family, the requeue
// to a priority-inheritance word) would have the kernel act on host-order words in subject
// memory.
bool isServed(std::uint32_t command) {
  return isWait(command) || isRequeue(command) || command == FUTEX_WAKE || command == FUTEX_FD ||
         command == FUTEX_WAKE_BITSET;
}

// The host addresses of the call's words, their host pages pinned (a pinned page keeps its
// view, so every thread names the word by one host address while waiters sleep). False,
// nothing pinned, when a word's page is held by no view: the kernel's answer for an
// unmapped word is EFAULT, and the word has no host address.
bool pinWords(ThreadContext* context, std::uint32_t first, std::uint32_t second, bool both, std::uint64_t* hostFirst,
              std::uint64_t* hostSecond) {
  acquireMemoryManagerLock(context);
  const bool held = getAddressSpaceIDOfPage(first) != NO_ADDRESS_SPACE &&
                    (!both || getAddressSpaceIDOfPage(second) != NO_ADDRESS_SPACE);
  if (held) {
    SoftwareMultiRangePosixMemoryMapper::pinHostPage(first);
    *hostFirst = subjectWordHostAddress(first);
    if (both) {
      SoftwareMultiRangePosixMemoryMapper::pinHostPage(second);
      *hostSecond = subjectWordHostAddress(second);
    }
  }
  releaseStaticLock(&memoryMapLock, context);
  return held;
}

}  // namespace

SyscallReturn SyscallHandler::futex(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  const std::uint32_t operation = call.argument(2);
  const std::uint32_t value = call.argument(3);
  const std::uint32_t fourth = call.argument(4);
  const std::uint32_t address2 = call.argument(5);
  const std::uint32_t value3 = call.argument(6);
  const std::uint32_t command = operation & COMMAND_BITS;
  if (!isServed(command)) return error.fail(ENOSYS);

  std::uint64_t word = 0;
  std::uint64_t word2 = 0;
  if (!pinWords(context, address, address2, isRequeue(command), &word, &word2)) return error.fail(EFAULT);

  const int op = static_cast<int>(operation);
  int failed = 0;
  long result = 0;
  if (isWait(command)) {
    struct timespec timeout {};
    const struct timespec* limit = nullptr;
    if (fourth != 0) {
      if (!isSubjectExtentAccessible(context, fourth, I386_TIME_RECORD_BYTES, true, false)) return error.fail(EFAULT);
      // The wait may be long: the run loop takes its block store up again afterwards.
      leaveCurrentPartition(context);
      getI386Timespecs(fourth, &timeout, 1);
      limit = &timeout;
    }
    result = SyscallLinks::hostFutex(context, word, op, __builtin_bswap32(value), reinterpret_cast<long>(limit), 0,
                                     command == FUTEX_WAIT_BITSET ? value3 : 0, &failed);
    return error.fromNative(failed != 0, result);
  }
  switch (command) {
    case FUTEX_WAKE:
      result = SyscallLinks::hostFutex(context, word, op, value, 0, 0, 0, &failed);
      break;
    case FUTEX_WAKE_BITSET:
      result = SyscallLinks::hostFutex(context, word, op, value, 0, 0, value3, &failed);
      break;
    case FUTEX_REQUEUE:
      result = SyscallLinks::hostFutex(context, word, op, value, fourth, word2, 0, &failed);
      break;
    case FUTEX_CMP_REQUEUE:
      result = SyscallLinks::hostFutex(context, word, op, value, fourth, word2, __builtin_bswap32(value3), &failed);
      break;
    default:  // FUTEX_FD: the new descriptor is the subject's.
      result = SyscallLinks::hostFutex(context, word, op, value, 0, 0, 0, &failed);
      if (failed == 0 && !registerSubjectDescriptor(context, static_cast<int>(result), FDT_FUTEX, nullptr)) {
        return error.fail(EMFILE);
      }
      break;
  }
  return error.fromNative(failed != 0, result);
}

// The robust lists are refused: the kernel would walk them in its own byte order at
// thread exit. The C library then does without them.
SyscallReturn SyscallHandler::set_robust_list(ThreadContext*, SyscallCall call, SyscallError error) {
  return error.fail(ENOSYS);
}
SyscallReturn SyscallHandler::get_robust_list(ThreadContext*, SyscallCall call, SyscallError error) {
  return error.fail(ENOSYS);
}
