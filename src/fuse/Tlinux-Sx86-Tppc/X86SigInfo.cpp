#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/common/HostFaultFacts.h"

namespace {

constexpr int SI_CODE_IO_EVENT = -60;  // the kernel's code of a descriptor event raised for a file lease
constexpr int FIRST_REALTIME_SIGNAL = 32;

bool isFaultSignal(int signal) {
  return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS || signal == SIGSEGV || signal == SIGFPE;
}
bool isDescriptorEventCode(int code) { return code >= POLL_IN && code <= POLL_HUP; }

// The form of the union words one way or the other (each described in
// tools/syscalls/records.py), picked by si_code, then by signal. A divide error names its
// instruction under either exception mechanism: every one is raised where its EIP is known
// (the interpreter, a substitute of translated code), never by a host trap.
const I386Record& formOf(int signal, int code, bool toSubject) {
  switch (code) {
    case SI_USER:
    case SI_TKILL:
      return i386record::SIGINFO_SENDER;
    case SI_KERNEL:
      return toSubject ? i386record::SIGINFO_SENDER : i386record::SIGINFO_VALUE;
    case SI_QUEUE:
    case SI_TIMER:
    case SI_MESGQ:
    case SI_ASYNCIO:
      return i386record::SIGINFO_VALUE;
    case SI_SIGIO:
    case SI_CODE_IO_EVENT:
      return i386record::SIGINFO_DESCRIPTOR_EVENT;
    default:
      break;
  }
  if (isFaultSignal(signal)) return i386record::SIGINFO_FAULT;
  if (signal == SIGCHLD) return i386record::SIGINFO_CHILD;
  if (signal >= FIRST_REALTIME_SIGNAL) return i386record::SIGINFO_REALTIME;
  return isDescriptorEventCode(code) ? i386record::SIGINFO_DESCRIPTOR_EVENT : i386record::SIGINFO_VALUE;
}

}  // namespace

void putSiginfo(X86SigInfo* subject, const siginfo_t* host) {
  const I386Record& form = formOf(host->si_signo, host->si_code, true);
  std::uint8_t image[X86SigInfo::SIZE];
  hostRecordToI386(form, host, image);
  overlayI386Fields(form, image, subject->bytes);
}

void getSiginfo(siginfo_t* host, const X86SigInfo* subject) {
  siginfo_t head;
  i386RecordToHost(i386record::SIGINFO_HEAD, subject->bytes, &head);
  i386RecordToHost(formOf(head.si_signo, head.si_code, false), subject->bytes, host);
}

void getSubjectTrapCodeFromTarget(const siginfo_t* info, const ExceptionState* state, int* trap, int* errorCode) {
  constexpr int PAGE_FAULT_TRAP = 14;
  constexpr int ERROR_PROTECTION = 1, ERROR_WRITE = 2, ERROR_USER = 4;
  int signal = info->si_signo;
  int code = info->si_code;
  if ((signal == SIGSEGV || signal == SIGBUS) && code > 0 && code != SI_KERNEL) {
    if (state == nullptr) return;
    HostFaultFacts facts = hostFaultFactsOf(info, state);
    if (facts.interruptKind == HOST_DATA_STORAGE_INTERRUPT) {
      *trap = PAGE_FAULT_TRAP;
      *errorCode = ERROR_USER | (code == SEGV_ACCERR ? ERROR_PROTECTION : 0) | (facts.store ? ERROR_WRITE : 0);
      return;
    }
    if (facts.interruptKind == HOST_INSTRUCTION_STORAGE_INTERRUPT) {
      reportInternalError("ISI exception at address %p.", info->si_addr);
    }
  }
  // Signals sent by a process, the other signals and every case without a fault's facts.
  *trap = 0;
  *errorCode = 0;
}
