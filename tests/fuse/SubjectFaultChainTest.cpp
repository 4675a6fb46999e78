// Real faults taken through the whole chain: the host action, the fault facts and
// inspector, the classic walk of the handler chains the process emulation registered, and
// the delivery to the subject.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "ChainWalkingMechanism.h"
#include "FaultFixture.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace subjectFaultChainTest {

namespace {

using faulttest::FixedMapping;
using faulttest::SubjectPages;

// Subject memory at its own host addresses: a stack and a read-only page.
constexpr std::uint32_t STACK_TOP = 0x3c000000;
constexpr std::uint32_t STACK_LIMIT = STACK_TOP - 0x100000;
constexpr std::uint32_t ESP = STACK_TOP - 0x1000;
constexpr std::uint32_t READ_ONLY = 0x3b000000;
constexpr std::uint32_t HANDLER = 0x08048800;
constexpr std::uint32_t EIGHT_MIB = 8u << 20;
// Where the trap number and error code lie in a plain frame (its sigcontext + 48 and + 52).
constexpr std::uint32_t PLAIN_TRAP = 8 + 48;

std::uint32_t littleEndian32At(std::uint32_t address) {
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{address});
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

// Walks the signal's chains (the classic walk itself does not take a protection fault
// yet). The subject handler is only delivered: the frame's trap number and error code are
// written to standard error and the child ends.
class DeliveringMechanism : public ChainWalkingMechanism {
 public:
  HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState* state, ThreadContext* context) override {
    const HandleResponse answer = Fuse::deliverSignal(context, info->si_signo, context->interruptedState, state, info);
    const std::uint32_t frame = readRegisterWord(context->registers, REG_ESP);
    std::fprintf(stderr, "answer %d signal %d trap %u error %u handler %s\n", static_cast<int>(answer), info->si_signo,
                 littleEndian32At(frame + PLAIN_TRAP), littleEndian32At(frame + PLAIN_TRAP + 4),
                 context->interruptedState.address == HANDLER ? "entered" : "not entered");
    std::fflush(stderr);
    _exit(0);
  }
};

void dispatchToMechanism(int signal, siginfo_t* info, ExceptionState* state) {
  dispatchToCurrentContext(theExceptionMechanism, signal, info, state);
}

int eightMibStack(struct rlimit* limit) {
  limit->rlim_cur = EIGHT_MIB;
  limit->rlim_max = RLIM_INFINITY;
  return 0;
}

// New stack pages at their own host addresses.
std::uint64_t commitAtSubjectAddress(BaseThreadContext*, std::uint64_t start, std::uint64_t length, Protection,
                                     MemoryMapError& error, MemoryMapType) {
  void* at = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  error = at == reinterpret_cast<void*>(start) ? 0 : 1;
  return start;
}

// The process's objects as start-up makes them, with the process emulation's handlers
// registered; everything is left to the child's end.
ThreadContext* startProcess(bool crashCatch) {
  theThreadManager = new CommonThreadManager();
  theSignalManager = new SignalManagerAboveOS();
  theExceptionMechanism = new DeliveringMechanism();
  MachineStateLinks::hostSignalDispatch = &dispatchToMechanism;
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  theThreadManager->addContext(context);
  Fuse* fuse = new Fuse("/bin/subject");
  theFuse = fuse;
  theSubjectConventions = new SubjectConventions();
  Fuse::setSubjectStackTop(STACK_TOP);
  Fuse::setSubjectStackLimit(STACK_LIMIT);
  RangeMemoryManager::resetForTesting();
  RangeMemoryManager::recordMappingInRange(STACK_LIMIT, STACK_TOP - STACK_LIMIT, true, true, false, MEMORY_MAP_STACK,
                                           false, "[stack]", 0, 0, -1, 0);
  writeRegisterWord(context->registers, REG_ESP, ESP);
  FU_OPT_CRASH_CATCH = crashCatch;
  SINGLE_PARTITION = false;
  fuse->registerDefaultHandlers(context);
  return context;
}

TEST(SubjectFaultChain, AStoreToAReadOnlySubjectPageReachesTheSubjectsHandler) {
  std::string errors;
  const int status = testsupport::statusOfChild(
      [] {
        FixedMapping stack(STACK_LIMIT, STACK_TOP - STACK_LIMIT);
        FixedMapping readOnly(READ_ONLY, 0x1000, PROT_READ);
        if (!stack.mapped || !readOnly.mapped) _exit(2);
        SubjectPages pages;
        pages.hold(READ_ONLY, 0, false);
        ThreadContext* context = startProcess(false);
        SubjectSignalAction* action = context->getSignalActionEntry(SIGSEGV);
        action->handler = HANDLER;
        action->flags = 0;
        SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, SIGSEGV, false);
        *reinterpret_cast<volatile std::uint32_t*>(std::uintptr_t{READ_ONLY + 8}) = 1;
        _exit(3);  // the store went through
      },
      &errors);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "answer 1 signal 11 trap 14 error 7 handler entered\n");
}

TEST(SubjectFaultChain, AStoreBelowTheStackGrowsItAndCompletes) {
  std::string errors;
  const int status = testsupport::statusOfChild(
      [] {
        FixedMapping stack(STACK_LIMIT, STACK_TOP - STACK_LIMIT);
        if (!stack.mapped) _exit(2);
        startProcess(true);
        ScopedLink<decltype(FuseLinks::readStackLimit)> limit(FuseLinks::readStackLimit, &eightMibStack);
        ScopedLink<decltype(FuseLinks::commitSubjectMemory)> commit(FuseLinks::commitSubjectMemory,
                                                                    &commitAtSubjectAddress);
        const std::uint32_t target = STACK_TOP - (3u << 20);
        *reinterpret_cast<volatile std::uint32_t*>(std::uintptr_t{target}) = 0x5a5a5a5a;
        if (*reinterpret_cast<volatile std::uint32_t*>(std::uintptr_t{target}) != 0x5a5a5a5a) _exit(4);
        _exit(Fuse::getSubjectStackLimit() <= target ? 0 : 5);
      },
      &errors);
  EXPECT_EQ(status, 0) << errors;
}

// The translator's wake-up sent to a thread of the process only interrupts it.
TEST(SubjectFaultChain, TheWakeUpSignalOnlyInterrupts) {
  const int status = testsupport::statusOfChild([] {
    startProcess(true);
    if (syscall(SYS_tkill, syscall(SYS_gettid), INTERP_ONLY_SIGNAL) != 0) _exit(2);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace subjectFaultChainTest
