/*
 * Gives fault tests their inputs without a real fault: a zeroed signal context, a matching
 * siginfo, subject page map entries and host memory at a chosen address. The scope types change
 * process-wide state in their constructors (the page map, the SIGSEGV action, the trust flag) and
 * undo it in their destructors, so a test gets its cleanup from scope order. The enum at the end
 * indexes an assembly table of instruction words, whose addresses serve as NIP values.
 */
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace faulttest {

// A zeroed host signal context interrupted at nip.
struct SyntheticContext {
  explicit SyntheticContext(std::uint64_t nip = 0) {
    std::memset(&state, 0, sizeof state);
    state.setNip(nip);
  }
  explicit SyntheticContext(const void* nip) : SyntheticContext(reinterpret_cast<std::uint64_t>(nip)) {}
  ExceptionState state;
};

inline siginfo_t faultInfo(int signal, int code, std::uint64_t address = 0) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  info.si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  return info;
}

inline std::uint64_t addressOf(const siginfo_t& info) { return reinterpret_cast<std::uint64_t>(info.si_addr); }

// Subject page map entries for one scope: every page it set reads as unmapped again after.
class SubjectPages {
 public:
  SubjectPages() { ensurePageMaps(); }
  ~SubjectPages() { resetPageMapsForTesting(); }
  void hold(std::uint32_t page, AddressSpaceID view, bool write) {
    subjectPageMap[page >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(view, true, write, false, false);
  }
};

// Host memory at a fixed address for one scope.
class FixedMapping {
 public:
  FixedMapping(std::uint64_t address, std::uint64_t size, int protection = PROT_READ | PROT_WRITE)
      : address(address), size(size) {
    // MAP_FIXED_NOREPLACE fails rather than displacing a mapping that is already there. A kernel
    // that does not know the flag takes the address as a hint and may map elsewhere, so the result
    // is compared with the request and a misplaced mapping is given back. The user must check
    // `mapped` before touching bytes().
    void* at = mmap(reinterpret_cast<void*>(address), size, protection,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mapped = at == reinterpret_cast<void*>(address);
    if (at != MAP_FAILED && !mapped) munmap(at, size);
  }
  ~FixedMapping() {
    if (mapped) munmap(reinterpret_cast<void*>(address), size);
  }
  unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(address); }
  bool mapped;

 private:
  std::uint64_t address, size;
};

// A SIGSEGV action for one scope, every signal blocked while it runs.
class InstalledFaultAction {
 public:
  explicit InstalledFaultAction(void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous);
  }
  ~InstalledFaultAction() { sigaction(SIGSEGV, &previous, nullptr); }
  // A copy would restore the previous action a second time, possibly after another action had been
  // installed.
  InstalledFaultAction(const InstalledFaultAction&) = delete;
  InstalledFaultAction& operator=(const InstalledFaultAction&) = delete;

 private:
  struct sigaction previous;
};

// Kernel words trusted (or not) for one scope.
class TrustedFaultWords {
 public:
  explicit TrustedFaultWords(bool trusted) : saved(hostFaultWordsTrusted) { hostFaultWordsTrusted = trusted; }
  ~TrustedFaultWords() { hostFaultWordsTrusted = saved; }

 private:
  bool saved;
};

}  // namespace faulttest

// The words of FaultWords.S.
extern "C" const std::uint32_t faultWords[];
// Each enumerator is the index of its word in faultWords, so the order here must match the order
// of the words in the assembly source.
enum FaultWord {
  STWX_RA0,
  LWZX_RA0,
  LWZ_RA0_MINUS8,
  LWZU_MINUS16,
  LD_MINUS8,
  STD_RA0_MINUS4,
  STDU_MINUS32,
  LWBRX,
  STHBRX,
  LSWI,
  STSWI,
  LSWX,
  STSWX,
  ADD,
  LVEBX,
  LMW,
  STMW,
  STW,
  STWU_2,
  STHX,
  STBU_1,
  LHA,
  STWCX,
  STFD,
  STFS,
  STFIWX,
  LBZX,
  LDBRX,
  STDBRX,
};
