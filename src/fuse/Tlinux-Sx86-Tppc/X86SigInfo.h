#pragma once

#include <csignal>
#include <cstdint>

struct ExceptionState;

// The subject's i386 siginfo: 128 bytes in subject memory, every field little-endian. Its
// forms are described once (tools/syscalls/records.py); a conversion writes only the words
// of the form it picks.
struct X86SigInfo {
  static constexpr unsigned SIGNO = 0;
  static constexpr unsigned ERRNO = 4;
  static constexpr unsigned CODE = 8;
  static constexpr unsigned WORD1 = 12;  // pid, timer id, fault address, band or child pid
  static constexpr unsigned WORD2 = 16;  // uid, overrun or descriptor
  static constexpr unsigned WORD3 = 20;  // value or child status
  static constexpr unsigned CHILD_UTIME = 24;
  static constexpr unsigned CHILD_STIME = 28;
  static constexpr unsigned SIZE = 128;

  std::uint8_t bytes[SIZE];
};

// Host siginfo to the subject's. The union words follow si_code (sent by a process:
// sender, queued value, descriptor events), else the signal (fault address; SIGFPE's only
// under the fully precise exception mechanism; a child's status and times, cut to 32 bits;
// a real-time signal's two words). A kernel's POLL_* code (1 to 6) of any other signal is a
// descriptor event; any other code copies the three union words.
void putSiginfo(X86SigInfo* subject, const siginfo_t* host);

// The subject's siginfo to the host's: the reverse of putSiginfo, a child's times widened
// to 64 bits.
void getSiginfo(siginfo_t* host, const X86SigInfo* subject);

// The x86 trap number and page-fault error code of a signal for the subject's sigcontext:
// 14 and the error bits (1 protection, 2 write, 4 user) for a data-storage fault; 0 and 0 for
// signals sent by a process and every other case. Left untouched for a SIGSEGV or SIGBUS
// without a host state. A fault at the faulting instruction's own address (an
// instruction-storage fault) is an internal error.
void getSubjectTrapCodeFromTarget(const siginfo_t* info, const ExceptionState* state, int* trap, int* errorCode);
