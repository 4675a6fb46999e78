/*
 * Checks two probes of the host, one that picks a signal the thread can send itself and one that
 * decides whether fault codes need correcting, and then the correction itself. The correction
 * cases work through process-wide state: the page map, the normaliser's switch and the
 * address-cropping switch. They set this state before the calls that depend on it and leave both
 * switches on at the end.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/memoryManager/common/PageMap.h"

using namespace signaltest;

namespace {

sigset_t currentMask() {
  sigset_t mask;
  hostSignalMask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// The kernel's signal set is 64 bits wide, so the raw call is told 8 bytes and fills just the
// start of the larger sigset_t. The clear before it gives the rest a defined value.
sigset_t pendingSet() {
  sigset_t pending;
  HostSignalSet::clear(pending);
  syscall(SYS_rt_sigpending, &pending, 8);
  return pending;
}

TEST(InterpOnlySignalTest, TheProbeTakesTheFirstSignalTheThreadCanSendItself) {
  sigset_t before = currentMask();
  struct Case {
    std::vector<int> candidates;
    int chosen;
  } cases[] = {
      {{63, 62}, 62},  // the emulator refuses 63 (a real kernel would give 63)
      {{64, 62}, 62},
      {{65, 61}, 61},
      {{62}, 62},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probeInterpOnlySignal(c.candidates.data(), static_cast<unsigned>(c.candidates.size())), c.chosen);
    // A refused candidate must leave nothing behind: no signal still pending, and the mask as it
    // was. The first mask word is enough to compare, as it holds signals 1 to 64 on a 64-bit host.
    sigset_t pending = pendingSet();
    for (int signal = 1; signal <= 64; ++signal) EXPECT_FALSE(HostSignalSet::contains(pending, signal)) << signal;
    EXPECT_EQ(currentMask().__val[0], before.__val[0]);
  }
  EXPECT_EQ(probeInterpOnlySignal(), 62);
}

TEST(InterpOnlySignalDeathTest, NoUsableSignalIsAnInternalError) {
  // Signal numbers run from 1 to 64, so these two lie just outside either end.
  const int none[] = {65, 0};
  EXPECT_EXIT(probeInterpOnlySignal(none, 2), ::testing::ExitedWithCode(1),
              "No signal can serve as INTERP_ONLY_SIGNAL");
}

// The emulator reports a write to a read-only page as SEGV_MAPERR.
TEST(FaultCodeNormaliserTest, TheProbeTurnsTheNormaliserOnHere) {
  EXPECT_TRUE(probeFaultCodeNormaliser());
  EXPECT_TRUE(faultCodeNormaliserActive);
}

TEST(FaultCodeNormaliserTest, HeldPagesAndTheTrapRegionBecomeAccessErrors) {
  constexpr std::uint32_t HELD_IN_0 = 0x08048000;
  constexpr std::uint32_t HELD_IN_1 = 0x20000000;
  constexpr std::uint32_t UNMAPPED = 0x50000000;
  // A page counts as held only in its own range, and the upper half of the address names the
  // range. 0x120000004 has upper half 1 and falls in the page held there, while 0x20000000 has
  // upper half 0 and stays a mapping error.
  setAddressSpaceIDOfPage(HELD_IN_0, 0);
  setAddressSpaceIDOfPage(HELD_IN_1, 1);
  faultCodeNormaliserActive = true;
  struct Case {
    const char* what;
    int signal;
    int code;
    std::uint64_t address;
    int after;
  } cases[] = {
      {"held read-only page", SIGSEGV, SEGV_MAPERR, HELD_IN_0 + 0x10, SEGV_ACCERR},
      {"held page in range 1", SIGSEGV, SEGV_MAPERR, (1ull << 32) + HELD_IN_1 + 4, SEGV_ACCERR},
      {"trap region start", SIGSEGV, SEGV_MAPERR, 0x100000000ull, SEGV_ACCERR},
      {"trap region end", SIGSEGV, SEGV_MAPERR, 0x10000ffffull, SEGV_ACCERR},
      {"past the trap region", SIGSEGV, SEGV_MAPERR, 0x100010000ull, SEGV_MAPERR},
      {"unmapped page", SIGSEGV, SEGV_MAPERR, UNMAPPED, SEGV_MAPERR},
      {"range 0 to a page of range 1", SIGSEGV, SEGV_MAPERR, HELD_IN_1, SEGV_MAPERR},
      {"translator address", SIGSEGV, SEGV_MAPERR, (127ull << 32) + HELD_IN_0, SEGV_MAPERR},
      {"far translator address", SIGSEGV, SEGV_MAPERR, 0x7000000000ull + HELD_IN_0, SEGV_MAPERR},
      {"already an access error", SIGSEGV, SEGV_ACCERR, UNMAPPED, SEGV_ACCERR},
      {"sent by kill", SIGSEGV, SI_USER, 0, SI_USER},
      {"sent by tkill", SIGSEGV, SI_TKILL, 0, SI_TKILL},
      {"another signal", SIGBUS, BUS_ADRERR, HELD_IN_0, BUS_ADRERR},
  };
  for (const Case& c : cases) {
    siginfo_t info = makeInfo(c.signal, c.code, c.address);
    if (c.code <= 0) {
      info.si_pid = 0x0804;  // shares its place with the address
      info.si_uid = 0x8000;
    }
    siginfo_t before = info;
    normaliseFaultCode(&info);
    EXPECT_EQ(info.si_code, c.after) << c.what;
    normaliseFaultCode(&info);  // idempotent
    EXPECT_EQ(info.si_code, c.after) << c.what;
    // With the code put back, comparing the bytes shows that no other field was written, the
    // sender's fields included.
    info.si_code = before.si_code;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;  // nothing else changes
  }
  // Off, nothing changes; without address cropping there is no trap region.
  faultCodeNormaliserActive = false;
  siginfo_t info = makeInfo(SIGSEGV, SEGV_MAPERR, HELD_IN_0);
  normaliseFaultCode(&info);
  EXPECT_EQ(info.si_code, SEGV_MAPERR);
  // The normaliser goes back on first, so that the unchanged code below is due to cropping being
  // off.
  faultCodeNormaliserActive = true;
  OPTIMISE_ADDRESS_CROPPING = false;
  info = makeInfo(SIGSEGV, SEGV_MAPERR, 0x100000000ull);
  normaliseFaultCode(&info);
  EXPECT_EQ(info.si_code, SEGV_MAPERR);
  OPTIMISE_ADDRESS_CROPPING = true;
}

}  // namespace
