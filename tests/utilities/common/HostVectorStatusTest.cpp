/*
 * Checks that a signal handler can read and change the VSCR, the vector status register, of the
 * code it interrupted. Each case sets the live register and raises SIGUSR1; the handler records
 * what it finds and writes another value, and both pass through two globals.
 */
#include <signal.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "utilities/Tlinux/HostVectorStatus.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace {

std::uint32_t seenInEntry = 0;
std::uint32_t writtenToEntry = 0;

// A host signal action as the fault entry brackets it.
void action(int, siginfo_t*, void* context) {
  ucontext_t* uc = static_cast<ucontext_t*>(context);
  // The order matters: the frame brings no VSCR, so the entry is filled before it is read, and the
  // changed entry is loaded last to be live when the interrupted code goes on.
  fillContextVscr(uc);
  seenInEntry = contextVscrWord(uc);
  std::uint32_t words[4] = {0, 0, 0, writtenToEntry};
  std::memcpy(&uc->uc_mcontext.v_regs->vscr, words, sizeof words);
  loadContextVscr(uc);
}

TEST(HostVectorStatus, TheContextsVscrEntryCarriesTheInterruptedCodesVscrBothWays) {
  hostHasAltivec = true;
  probeHostFrameVscr();  // on here: the frames of this platform carry no VSCR
  EXPECT_TRUE(hostFrameLacksVscr);
  const std::uint32_t saved = liveVscrWord();
  struct sigaction handler, previous;
  std::memset(&handler, 0, sizeof handler);
  handler.sa_sigaction = &action;
  handler.sa_flags = SA_SIGINFO;
  sigfillset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
  struct Case {
    std::uint32_t live, written;
  } cases[] = {{HOST_VSCR_NJ | HOST_VSCR_SAT, HOST_VSCR_NJ}, {HOST_VSCR_NJ, HOST_VSCR_SAT}, {0, HOST_VSCR_NJ},
               {HOST_VSCR_SAT, 0}};
  for (const Case& c : cases) {
    writtenToEntry = c.written;
    setLiveVscrWord(c.live);
    raise(SIGUSR1);
    const std::uint32_t after = liveVscrWord();
    // Put back before the checks, so that they do not run under the case's VSCR.
    setLiveVscrWord(saved);
    EXPECT_EQ(seenInEntry, c.live);
    EXPECT_EQ(after, c.written);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  hostFrameLacksVscr = false;
}

}  // namespace
