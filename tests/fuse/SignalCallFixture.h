#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "SyscallBench.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "tests/fuse/I386CallNumbers.h"

// The signal calls on the handler bench: a process emulation object, one read-write page,
// one read-only page and an unmapped one after the read-write page, so that a structure can
// straddle the end of a mapping.
namespace signalcalls {

constexpr std::uint32_t AREA = 0x30000;       // read-write
constexpr std::uint32_t AREA_END = AREA + 0x1000;
constexpr std::uint32_t READ_ONLY = 0x40000;  // read only
constexpr std::uint32_t UNMAPPED = 0x50000;
constexpr std::uint8_t CANARY = 0xab;

using namespace i386call;

// Signal n's bit in a 64-bit set.
constexpr std::uint64_t bit(int signal) { return 1ull << (signal - 1); }

// The host kernel's sigaction record, for raw queries.
struct KernelAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

inline KernelAction hostActionOf(int signal) {
  KernelAction action;
  std::memset(&action, 0, sizeof action);
  syscall(SYS_rt_sigaction, signal, nullptr, &action, sizeof(unsigned long));
  return action;
}

inline std::uint64_t hostMask() {
  std::uint64_t mask = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, nullptr, &mask, sizeof mask);
  return mask;
}

inline void setHostMask(std::uint64_t mask) { syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask); }

// The signals a raw host mask can show here: the host hides 32, 33, 63 and 64.
constexpr std::uint64_t HOST_VISIBLE = ~(bit(32) | bit(33) | bit(63) | bit(64));

// A host action that does what the translator's chain does with a signal ending a native
// wait: the signal becomes the thread's pending interrupt, delivered at the call's end.
inline ThreadContext*& holdingContext() {
  static ThreadContext* context = nullptr;
  return context;
}

inline void holdForDelivery(int, siginfo_t* info, void*) {
  holdingContext()->pendingInterruptInfo = *info;
  holdingContext()->interruptPending = 1;
}

inline void installHoldingHandler(ThreadContext* context, int signal) {
  holdingContext() = context;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &holdForDelivery;
  action.sa_flags = SA_SIGINFO;
  sigaction(signal, &action, nullptr);
}

// A signal as the translator queues it while the subject's mask blocks it: on the thread.
inline void queueForThread(ThreadContext* context, int signal) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = SI_TKILL;
  info.si_pid = getpid();
  context->pendingSignals.queueSignal(&info);
}

class SignalCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFuse = theFuse;
    theFuse = &fuse;
    bench.mapSubject(AREA, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    syscallbench::Bench::fill(AREA, 0x1000, CANARY);
  }
  void TearDown() override { theFuse = savedFuse; }

  ThreadContext* context() { return bench.context; }
  syscallbench::Outcome call(std::uint32_t number, std::initializer_list<std::uint32_t> arguments = {}) {
    return bench.call(number, arguments);
  }
  // The handler alone, without the conventions' hand-over (which decides restarts): its
  // result with the error flag.
  syscallbench::Outcome runHandler(std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
    static const RegisterID ids[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
    const std::uint32_t* argument = arguments.begin();
    for (RegisterID id : ids) bench.setReg(id, argument != arguments.end() ? *argument++ : 0);
    bench.setReg(REG_ORIG_EAX, number);
    int flag = 0;
    syscallbench::Outcome outcome;
    outcome.value = SyscallHandler::runCall(context(), number, SyscallError{&flag, nullptr});
    outcome.error = flag != 0;
    return outcome;
  }
  static std::uint64_t load64(std::uint32_t address) {
    return syscallbench::Bench::load32(address) |
           static_cast<std::uint64_t>(syscallbench::Bench::load32(address + 4)) << 32;
  }
  static void store64(std::uint32_t address, std::uint64_t value) {
    syscallbench::Bench::store32(address, static_cast<std::uint32_t>(value));
    syscallbench::Bench::store32(address + 4, static_cast<std::uint32_t>(value >> 32));
  }
  // Whether count bytes from address all still hold the canary.
  static bool untouched(std::uint32_t address, std::uint32_t count) {
    for (std::uint8_t byte : syscallbench::Bench::loadBytes(address, count))
      if (byte != CANARY) return false;
    return true;
  }
  std::uint64_t subjectMask() { return context()->subjectSignalMask.__val[0]; }
  void setSubjectMask(std::uint64_t mask) {
    HostSignalSet::clear(context()->subjectSignalMask);
    context()->subjectSignalMask.__val[0] = mask;
  }

  // Runs body in a forked child: the test fails when the child's checks failed or it did
  // not end normally. For everything that changes host actions or masks or raises signals.
  template <class Body>
  void inChild(Body body) {
    EXPECT_EQ(testsupport::statusOfChildChecks(body), 0) << "the child's checks";
  }

  Fuse fuse{"/bin/subject"};
  BaseFuse* savedFuse = nullptr;
  syscallbench::Bench bench;
};

}  // namespace signalcalls
