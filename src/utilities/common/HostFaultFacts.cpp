/*
 * Works out what kind of access caused a host fault. probeHostFaultWords provokes two faults and
 * decides from them whether the kernel's saved words can be used; hostFaultFactsOf then either
 * reads those words or derives the facts from the siginfo and the faulting instruction. Memory
 * that may be unreadable is tested by writing it to a pipe, so the kernel returns an error instead
 * of raising a signal. The probe's handler passes its findings back through file-level volatile
 * variables.
 */
#include "utilities/common/HostFaultFacts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/DescriptorPlacement.h"
#include "utilities/common/UtilitiesLinks.h"

bool hostFaultWordsTrusted = false;

namespace {

volatile bool probeTaken = false;
volatile int probeCode = 0;
volatile std::uint64_t probeTrapWord = 0;
volatile std::uint64_t probeDsisr = 0;
void* volatile probePage = nullptr;

void probeAction(int, siginfo_t* info, void* context) {
  const ucontext_t* state = static_cast<const ucontext_t*>(context);
  probeTaken = true;
  probeCode = info->si_code;
  probeTrapWord = state->uc_mcontext.gp_regs[HOST_TRAP_REGISTER];
  probeDsisr = state->uc_mcontext.gp_regs[HOST_DSISR_REGISTER];
  // Opening the page lets the access succeed when the handler returns and the instruction runs
  // again; otherwise it would fault without end.
  mprotect(probePage, HostPage::size(), PROT_READ | PROT_WRITE);
}

// The pipe readHostWord writes the word into: read end in the high half, write end in the
// low half; 0 until it is made.
std::atomic<std::uint64_t> wordPipe{0};

// Makes the pipe unless it exists; vacate moves its ends out of the subject's way (not in
// a signal handler).
bool ensureWordPipe(bool vacate) {
  if (wordPipe.load(std::memory_order_acquire) != 0) return true;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  if (vacate) {
    ends[0] = vacateFileDescriptor(ends[0]);
    ends[1] = vacateFileDescriptor(ends[1]);
  }
  std::uint64_t expected = 0;
  // Ends 5 and 6 pack to 0x0000000500000006, so one atomic exchange publishes both. Two different
  // ends cannot pack to 0, the value that means no pipe.
  std::uint64_t made = static_cast<std::uint64_t>(ends[0]) << 32 | static_cast<std::uint32_t>(ends[1]);
  // Another thread may have published its pipe first; the loser closes its own ends and the stored
  // pair is used.
  if (!wordPipe.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    close(ends[0]);
    close(ends[1]);
  }
  return true;
}

}  // namespace

bool readHostWord(std::uint64_t address, std::uint32_t* word) {
  if (!ensureWordPipe(false)) return false;
  std::uint64_t ends = wordPipe.load(std::memory_order_acquire);
  int readEnd = static_cast<int>(ends >> 32), writeEnd = static_cast<int>(ends & 0xffffffffu);
  // Kept across the write and read, because code interrupted by a signal handler must not find
  // errno changed.
  int savedErrno = errno;
  ssize_t written = write(writeEnd, reinterpret_cast<const void*>(address), sizeof *word);
  // Taking out as many bytes as went in keeps the pipe from filling up over repeated calls. A
  // short write is drained too, but counts as a failure below.
  if (written > 0) {
    std::uint32_t drained;
    (void)!read(readEnd, &drained, static_cast<std::size_t>(written));
  }
  errno = savedErrno;
  if (written != static_cast<ssize_t>(sizeof *word)) return false;
  *word = *reinterpret_cast<const volatile std::uint32_t*>(address);
  return true;
}

bool readInstructionWord(std::uint64_t address, std::uint64_t msr, std::uint32_t* word) {
  if (!readHostWord(address, word)) return false;
  // The lowest MSR bit marks a little-endian thread; with it set, a loaded 0x60000000 is returned
  // as 0x00000060.
  if ((msr & 1) != 0) *word = __builtin_bswap32(*word);
  return true;
}

ProbedHostFault probeHostFault(bool store, int protection) {
  void* page = mmap(nullptr, HostPage::size(), protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) reportInternalError("Failed to allocate memory");
  // The handler finds the page through this variable, so it must be set before the access.
  probePage = page;
  probeTaken = false;
  probeCode = 0;
  probeTrapWord = 0;
  probeDsisr = 0;
  struct sigaction probe, previous;
  std::memset(&probe, 0, sizeof probe);
  probe.sa_sigaction = &probeAction;
  probe.sa_flags = SA_SIGINFO;
  sigfillset(&probe.sa_mask);
  if (sigaction(SIGSEGV, &probe, &previous) != 0) reportInternalError("Failed to probe the fault codes");
  sigset_t segv, saved;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  // SIGSEGV may be blocked in the calling thread, and a fault raised while it is blocked ends the
  // process instead of reaching the handler.
  hostSignalMask(SIG_UNBLOCK, &segv, &saved);
  if (store) {
    *static_cast<volatile char*>(page) = 1;
  } else {
    (void)*static_cast<volatile char*>(page);
  }
  hostSignalMask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGSEGV, &previous, nullptr);
  munmap(page, HostPage::size());
  return ProbedHostFault{probeTaken, probeCode, probeTrapWord, probeDsisr};
}

bool probeHostFaultWords() {
  // Making the pipe here lets its ends move to high numbers, which a first use through
  // readHostWord does not do.
  ensureWordPipe(true);
  ProbedHostFault stored = probeHostFault(true, PROT_NONE);
  ProbedHostFault loaded = probeHostFault(false, PROT_NONE);
  hostFaultWordsTrusted = stored.taken && loaded.taken && stored.trapWord == HOST_DATA_STORAGE_INTERRUPT &&
                          loaded.trapWord == HOST_DATA_STORAGE_INTERRUPT && (stored.dsisr & HOST_DSISR_STORE) != 0 &&
                          (loaded.dsisr & HOST_DSISR_STORE) == 0;
  return hostFaultWordsTrusted;
}

HostFaultFacts hostFaultFactsOf(const siginfo_t* info, const ucontext_t* context) {
  HostFaultFacts facts{0, false, false};
  if (context == nullptr) return facts;
  const std::uint64_t* registers = context->uc_mcontext.gp_regs;
  if (hostFaultWordsTrusted) {
    facts.interruptKind = static_cast<std::uint32_t>(registers[HOST_TRAP_REGISTER]);
    facts.store = (registers[HOST_DSISR_REGISTER] & HOST_DSISR_STORE) != 0;
    facts.alignment = facts.interruptKind == HOST_ALIGNMENT_INTERRUPT;
    return facts;
  }
  // Codes below 1 mark signals sent by a process, as with kill or sigqueue, so si_addr describes
  // no access.
  if (info == nullptr || (info->si_signo != SIGSEGV && info->si_signo != SIGBUS) || info->si_code < 1) return facts;
  std::uint64_t address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  std::uint32_t word;
  if (address == registers[HOST_NIP_REGISTER] || !readHostWord(registers[HOST_NIP_REGISTER], &word)) {
    facts.interruptKind = HOST_INSTRUCTION_STORAGE_INTERRUPT;
    return facts;
  }
  std::uint64_t accessAddress = 0, size = 0;
  std::int64_t kind = 0;
  if (UtilitiesLinks::decodeFaultingAccess(context, &accessAddress, &size, &kind)) {
    facts.interruptKind = HOST_DATA_STORAGE_INTERRUPT;
    // Kind 2 alone counts as a store; the decoded address and size are not used here.
    facts.store = kind == 2;
  }
  return facts;
}
