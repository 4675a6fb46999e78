#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tlinux/TargetPlatform.h"

// The vector status register (VSCR) across a host signal action. Where the kernel's
// signal frame does not carry it (hostFrameLacksVscr, set by probeHostFrameVscr), the action
// runs with the interrupted code's VSCR still live, and a value written into the frame's
// VSCR entry is not restored: fillContextVscr, at the host signal entry before anything
// touches the vector unit, puts the live VSCR into the entry; loadContextVscr, before the
// action returns, makes the entry's VSCR live again. Elsewhere both do nothing.

constexpr std::uint32_t HOST_VSCR_NJ = 0x10000, HOST_VSCR_SAT = 1;

inline void fillContextVscr(ucontext_t* context) {
  if (!hostFrameLacksVscr || context == nullptr || context->uc_mcontext.v_regs == nullptr) return;
  alignas(16) unsigned char quadword[16];
  hostMfvscr(quadword);
  std::memcpy(&context->uc_mcontext.v_regs->vscr, quadword, sizeof quadword);
}

inline void loadContextVscr(const ucontext_t* context) {
  if (!hostFrameLacksVscr || context == nullptr || context->uc_mcontext.v_regs == nullptr) return;
  alignas(16) unsigned char quadword[16];
  std::memcpy(quadword, &context->uc_mcontext.v_regs->vscr, sizeof quadword);
  hostMtvscr(quadword);
}

// The VSCR word of a context's entry (0 without a vector area).
inline std::uint32_t contextVscrWord(const ucontext_t* context) {
  if (context->uc_mcontext.v_regs == nullptr) return 0;
  std::uint32_t words[4];
  std::memcpy(words, &context->uc_mcontext.v_regs->vscr, sizeof words);
  return words[3];
}

inline std::uint32_t liveVscrWord() {
  alignas(16) std::uint32_t words[4];
  hostMfvscr(words);
  return words[3];
}

inline void setLiveVscrWord(std::uint32_t value) {
  alignas(16) std::uint32_t words[4] = {0, 0, 0, value};
  hostMtvscr(words);
}

namespace hostvectorstatus {
inline volatile std::uint32_t probedFrameWord = 0;
inline void probeAction(int, siginfo_t*, void* context) { probedFrameWord = contextVscrWord(static_cast<ucontext_t*>(context)); }
}  // namespace hostvectorstatus

// Raises a signal with NJ and SAT live and sets hostFrameLacksVscr when the frame's entry
// does not show them (only on a processor with AltiVec). Run at start-up, before the
// host signal actions are installed; the live VSCR is kept.
inline bool probeHostFrameVscr() {
  hostFrameLacksVscr = false;
  if (!hostHasAltivec) return false;
  const std::uint32_t saved = liveVscrWord();
  struct sigaction probe, previous;
  std::memset(&probe, 0, sizeof probe);
  probe.sa_sigaction = &hostvectorstatus::probeAction;
  probe.sa_flags = SA_SIGINFO;
  sigfillset(&probe.sa_mask);
  if (sigaction(SIGUSR2, &probe, &previous) != 0) return false;
  sigset_t usr2, mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &usr2, &mask);
  hostvectorstatus::probedFrameWord = 0;
  setLiveVscrWord(HOST_VSCR_NJ | HOST_VSCR_SAT);
  raise(SIGUSR2);
  setLiveVscrWord(saved);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGUSR2, &previous, nullptr);
  hostFrameLacksVscr = hostvectorstatus::probedFrameWord != (HOST_VSCR_NJ | HOST_VSCR_SAT);
  return hostFrameLacksVscr;
}
