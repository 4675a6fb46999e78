// The dispatcher of the i386 system calls and the two handlers rows share.
#include <atomic>
#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/syscalls-Slinux/EarlierRefusals.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Numbers below CALL_COUNT index the table directly, and an empty slot there gives nullptr without
// a look at the rows beside it. Higher numbers are searched for one by one.
SyscallHandler::Entry SyscallHandler::tableRow(std::uint32_t number) {
  if (number < CALL_COUNT) return syscallTable[number];
  for (const RowBeside& row : rowsBesideTable) {
    if (row.number == number) return row.entry;
  }
  return nullptr;
}

std::int64_t SyscallHandler::runCall(ThreadContext* context, std::uint32_t number, SyscallError error) {
  const Entry entry = SyscallLinks::rowOf(number);
  if (entry == nullptr) return error.fail(ENOSYS);
  std::uint32_t arguments[6];
  // The conventions count arguments from 1, the array from 0. All six are fetched, however many
  // the call takes.
  for (int i = 0; i < 6; ++i) arguments[i] = theSubjectConventions->getSyscallArgument(context, i + 1);
  const SyscallCall call{arguments};
  // Stays set through earlierRefusal as well, and is cleared on the one path out.
  context->inSyscallHandler = 1;
  SyscallReturn result = entry(context, call, error);
  if (error.isSet()) {
    // Of several faults, the one Linux checks first.
    if (const int refusal = earlierRefusal(context, entry, call, error, result)) result = refusal;
  }
  context->inSyscallHandler = 0;
  return result;
}

// The flag lives in this frame and error points at it, so a failure recorded deep in a handler is
// still visible to setSyscallResult.
void SyscallHandler::dispatchSyscall(ThreadContext* context) {
  SubjectConventions* conventions = theSubjectConventions;
  int flag = 0;
  const SyscallError error{&flag, nullptr};
  const std::int64_t result = runCall(context, conventions->getSyscallNumber(context), error);
  conventions->setSyscallResult(context, result, error);
}

// Refuses silently, whereas unimplemented leaves a log record.
SyscallReturn SyscallHandler::returnEnosys(ThreadContext*, SyscallCall call, SyscallError error) {
  return error.fail(ENOSYS);
}

SyscallReturn SyscallHandler::unimplemented(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Each number is logged the first time a process uses it; the subject goes on with ENOSYS.
  static std::atomic<bool> logged[CALL_COUNT];
  const std::uint32_t number = theSubjectConventions->getSyscallNumber(context);
  // The range test comes first because it guards the array index. exchange returns the old value,
  // so of several threads racing on one number just one logs it.
  if (number < CALL_COUNT && !logged[number].exchange(true)) {
    const std::uint32_t* arguments = call.arguments;
    reportLogRecord("Unserved syscall %d(0x%x,0x%x,0x%x,0x%x,0x%x,0x%x) answered ENOSYS", static_cast<int>(number),
                    arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
  }
  return error.fail(ENOSYS);
}
