#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/Tlinux/OrderedAccess.h"

namespace {

// Offsets in the host's 64-bit siginfo.
constexpr unsigned HOST_SIGNO = 0, HOST_ERRNO = 4, HOST_CODE = 8;
constexpr unsigned HOST_PID = 16, HOST_UID = 20, HOST_VALUE = 24;  // also: address or band at 16, descriptor at 24
constexpr unsigned HOST_UTIME = 32, HOST_STIME = 40;

constexpr int SI_CODE_IO_EVENT = -60;  // the kernel's code of a descriptor event raised for a file lease
constexpr int FIRST_REALTIME_SIGNAL = 32;

std::uint32_t hostWord(const siginfo_t* host, unsigned offset) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(host) + offset, sizeof value);
  return value;
}
std::uint64_t hostDoubleWord(const siginfo_t* host, unsigned offset) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(host) + offset, sizeof value);
  return value;
}
void setHostWord(siginfo_t* host, unsigned offset, std::uint32_t value) {
  std::memcpy(reinterpret_cast<char*>(host) + offset, &value, sizeof value);
}
void setHostDoubleWord(siginfo_t* host, unsigned offset, std::uint64_t value) {
  std::memcpy(reinterpret_cast<char*>(host) + offset, &value, sizeof value);
}

void putWord(X86SigInfo* subject, unsigned offset, std::uint32_t value) {
  storeReleaseSwapped32(subject->bytes + offset, value);
}
std::uint32_t getWord(const X86SigInfo* subject, unsigned offset) {
  return loadAcquireSwapped32(subject->bytes + offset);
}

bool isFaultSignal(int signal) {
  return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS || signal == SIGSEGV || signal == SIGFPE;
}
bool isDescriptorEventCode(int code) { return code >= POLL_IN && code <= POLL_HUP; }

// Each row moves the union words one way or the other; putSiginfo and getSiginfo pick the
// row by si_code, then by signal.
enum class UnionRow { Sender, ThreeWords, DescriptorEvent, FaultAddress, Child, RealTime, Nothing };

UnionRow rowOf(int signal, int code, bool toSubject) {
  switch (code) {
    case SI_USER:
    case SI_TKILL:
      return UnionRow::Sender;
    case SI_KERNEL:
      return toSubject ? UnionRow::Sender : UnionRow::ThreeWords;
    case SI_QUEUE:
    case SI_TIMER:
    case SI_MESGQ:
    case SI_ASYNCIO:
      return UnionRow::ThreeWords;
    case SI_SIGIO:
    case SI_CODE_IO_EVENT:
      return UnionRow::DescriptorEvent;
    default:
      break;
  }
  if (signal == SIGFPE && toSubject && !preciseMechanismActive) return UnionRow::Nothing;
  if (isFaultSignal(signal)) return UnionRow::FaultAddress;
  if (signal == SIGCHLD) return UnionRow::Child;
  if (signal >= FIRST_REALTIME_SIGNAL) return UnionRow::RealTime;
  return isDescriptorEventCode(code) ? UnionRow::DescriptorEvent : UnionRow::ThreeWords;
}

}  // namespace

void putSiginfo(X86SigInfo* subject, const siginfo_t* host) {
  int signal = static_cast<int>(hostWord(host, HOST_SIGNO));
  int code = static_cast<int>(hostWord(host, HOST_CODE));
  putWord(subject, X86SigInfo::SIGNO, static_cast<std::uint32_t>(signal));
  putWord(subject, X86SigInfo::ERRNO, hostWord(host, HOST_ERRNO));
  putWord(subject, X86SigInfo::CODE, static_cast<std::uint32_t>(code));
  switch (rowOf(signal, code, true)) {
    case UnionRow::Sender:
      putWord(subject, X86SigInfo::WORD1, hostWord(host, HOST_PID));
      putWord(subject, X86SigInfo::WORD2, hostWord(host, HOST_UID));
      break;
    case UnionRow::ThreeWords:
      putWord(subject, X86SigInfo::WORD1, hostWord(host, HOST_PID));
      putWord(subject, X86SigInfo::WORD2, hostWord(host, HOST_UID));
      putWord(subject, X86SigInfo::WORD3, hostWord(host, HOST_VALUE));
      break;
    case UnionRow::DescriptorEvent:
    case UnionRow::RealTime:
      // The band's low half (or the real-time pair) and the descriptor.
      putWord(subject, X86SigInfo::WORD1, hostWord(host, HOST_UID));
      putWord(subject, X86SigInfo::WORD2, hostWord(host, HOST_VALUE));
      break;
    case UnionRow::FaultAddress:
      // The low half of the address: a view's host address becomes the subject's.
      putWord(subject, X86SigInfo::WORD1, static_cast<std::uint32_t>(hostDoubleWord(host, HOST_PID)));
      break;
    case UnionRow::Child:
      putWord(subject, X86SigInfo::WORD1, hostWord(host, HOST_PID));
      putWord(subject, X86SigInfo::WORD2, hostWord(host, HOST_UID));
      putWord(subject, X86SigInfo::WORD3, hostWord(host, HOST_VALUE));
      putWord(subject, X86SigInfo::CHILD_UTIME, static_cast<std::uint32_t>(hostDoubleWord(host, HOST_UTIME)));
      putWord(subject, X86SigInfo::CHILD_STIME, static_cast<std::uint32_t>(hostDoubleWord(host, HOST_STIME)));
      break;
    case UnionRow::Nothing:
      break;
  }
}

void getSiginfo(siginfo_t* host, const X86SigInfo* subject) {
  std::memset(host, 0, sizeof *host);
  int signal = static_cast<int>(getWord(subject, X86SigInfo::SIGNO));
  int code = static_cast<int>(getWord(subject, X86SigInfo::CODE));
  setHostWord(host, HOST_SIGNO, static_cast<std::uint32_t>(signal));
  setHostWord(host, HOST_ERRNO, getWord(subject, X86SigInfo::ERRNO));
  setHostWord(host, HOST_CODE, static_cast<std::uint32_t>(code));
  switch (rowOf(signal, code, false)) {
    case UnionRow::Sender:
      setHostWord(host, HOST_PID, getWord(subject, X86SigInfo::WORD1));
      setHostWord(host, HOST_UID, getWord(subject, X86SigInfo::WORD2));
      break;
    case UnionRow::ThreeWords:
      setHostWord(host, HOST_PID, getWord(subject, X86SigInfo::WORD1));
      setHostWord(host, HOST_UID, getWord(subject, X86SigInfo::WORD2));
      setHostWord(host, HOST_VALUE, getWord(subject, X86SigInfo::WORD3));
      break;
    case UnionRow::DescriptorEvent: {
      // The band is a long: the subject's 32 bits, sign-extended.
      std::int32_t band = static_cast<std::int32_t>(getWord(subject, X86SigInfo::WORD1));
      setHostDoubleWord(host, HOST_PID, static_cast<std::uint64_t>(static_cast<std::int64_t>(band)));
      setHostWord(host, HOST_VALUE, getWord(subject, X86SigInfo::WORD2));
      break;
    }
    case UnionRow::RealTime:
      setHostWord(host, HOST_UID, getWord(subject, X86SigInfo::WORD1));
      setHostWord(host, HOST_VALUE, getWord(subject, X86SigInfo::WORD2));
      break;
    case UnionRow::FaultAddress:
      setHostDoubleWord(host, HOST_PID, getWord(subject, X86SigInfo::WORD1));
      break;
    case UnionRow::Child:
      setHostWord(host, HOST_PID, getWord(subject, X86SigInfo::WORD1));
      setHostWord(host, HOST_UID, getWord(subject, X86SigInfo::WORD2));
      setHostWord(host, HOST_VALUE, getWord(subject, X86SigInfo::WORD3));
      setHostDoubleWord(host, HOST_UTIME, getWord(subject, X86SigInfo::CHILD_UTIME));
      setHostDoubleWord(host, HOST_STIME, getWord(subject, X86SigInfo::CHILD_STIME));
      break;
    case UnionRow::Nothing:
      break;
  }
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
