// The ptrace system call between translated processes: a tracee's TRACEME, and the
// requests that resume, kill and set the options of a tracee, forwarded to the tracee's
// translator as ptrace messages. The register, memory, attach and single-step requests
// answer EIO for now.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// The i386 request numbers this call serves.
constexpr std::uint32_t TRACEME = 0;
constexpr std::uint32_t CONT = 7;
constexpr std::uint32_t KILL = 8;
constexpr std::uint32_t OLDSETOPTIONS = 21;
constexpr std::uint32_t SYSCALL = 24;
constexpr std::uint32_t SETOPTIONS = 0x4200;
constexpr std::uint32_t GETEVENTMSG = 0x4201;

// The requests a debugger needs beyond those: peeks and pokes, the register images, attach
// and detach, single steps, the thread area and the siginfo.
constexpr std::uint32_t DEBUGGER_REQUESTS[] = {1, 2, 3, 4, 5, 6, 9, 12, 13, 14, 15, 16, 17, 18, 19, 25, 0x4202, 0x4203};

constexpr std::uint32_t LAST_SIGNAL = 64;
// The options a tracee honours (TRACESYSGOOD to TRACEVFORKDONE) and the one it does not.
constexpr std::uint32_t HONOURED_OPTIONS = 0x3f;
constexpr std::uint32_t TRACEEXIT_OPTION = 0x40;

bool isDebuggerRequest(std::uint32_t request) {
  for (std::uint32_t known : DEBUGGER_REQUESTS) {
    if (known == request) return true;
  }
  return false;
}

// Sends a request of the kind with its first argument to the thread pid of a tracee and
// answers its reply (copied into reply when given).
SyscallReturn forward(ThreadContext* context, SyscallError error, int pid, std::uint32_t kind, std::uint32_t argument,
                      PtraceMessage* reply) {
  PtraceMessage message;
  std::memset(&message, 0, sizeof message);
  message.type = kind;
  message.senderId = context->threadId;
  message.targetId = pid;
  message.firstArgument = argument;
  bool failed = false;
  const int result =
      context->ptraceStatus->sendPtraceRequestToThread(context, &failed, nullptr, pid, &message, reply);
  return failed ? error.fail(result) : result;
}

// The calling thread becomes traced by its parent: the tracer hears of it as of a new
// traced child and the thread stops at once, as its tracer expects.
SyscallReturn ptraceTraceMe(ThreadContext* context, SyscallError error) {
  PtraceStatus* status = context->ptraceStatus;
  if (status->isTraced()) return error.fail(EPERM);
  FuseLinks::raisePartitionManagerMode(context, FULLY_PRECISE_MODE);
  status->tracerId = getppid();
  status->notifyTracerOfChild(context, getpid(), static_cast<int>(context->threadId));
  SubjectExecutionState state = theSubjectConventions->getExecutionState(context);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  bool deliverSignal = false;
  bool stateChanged = false;
  status->waitForRestart(context, PtraceStatus::NEW_CHILD_STOP, &state, 0, &info, &deliverSignal, &stateChanged);
  if (stateChanged) context->restartRequested = 1;
  return 0;
}

SyscallReturn ptraceSetOptions(ThreadContext* context, SyscallError error, int pid, std::uint32_t options) {
  if ((options & TRACEEXIT_OPTION) != 0) reportLogRecord("Unimplemented option(s) 0x%x.", options);
  return forward(context, error, pid, PTRACE_MSG_SETOPTIONS, options & HONOURED_OPTIONS, nullptr);
}

SyscallReturn ptraceGetEventMessage(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  if (!isSubjectExtentAccessible(context, data, sizeof(std::uint32_t), false, true)) return error.fail(EFAULT);
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_GETEVENTMSG, 0, &reply);
  if (error.isSet()) return result;
  std::uint8_t bytes[sizeof(std::uint32_t)];
  putI386WordAt(bytes, static_cast<std::uint32_t>(replyWord(reply)));
  copyToSubject(data, bytes, sizeof bytes);
  return result;
}

}  // namespace

SyscallReturn SyscallHandler::ptrace(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t request = call.argument(1);
  const int pid = call.signedArgument(2);
  const std::uint32_t data = call.argument(4);
  switch (request) {
    case TRACEME:
      return ptraceTraceMe(context, error);
    case CONT:
    case SYSCALL:
      if (data > LAST_SIGNAL) return error.fail(EIO);
      return forward(context, error, pid, request == CONT ? PTRACE_MSG_CONT : PTRACE_MSG_SYSCALL, data, nullptr);
    case KILL:
      if (!context->ptraceStatus->hasTracee(pid)) return error.fail(ESRCH);
      return tkillThread(pid, SIGKILL) == 0 ? 0 : error.fail(errno);
    case OLDSETOPTIONS:
    case SETOPTIONS:
      return ptraceSetOptions(context, error, pid, data);
    case GETEVENTMSG:
      return ptraceGetEventMessage(context, error, pid, data);
    default:
      reportLogRecord("unimplemented cmd 0x%x", request);
      return error.fail(isDebuggerRequest(request) ? EIO : EINVAL);
  }
}
