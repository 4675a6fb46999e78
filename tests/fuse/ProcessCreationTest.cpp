#include <pthread.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CreationFixture.h"
#include "fuse/syscalls-Slinux/ProcessCreation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/ThreadProcessParts.h"
#include "fuse/syscalls-Slinux/ThreadStart.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "tests/fuse/I386CallNumbers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/ThreadTranslationHold.h"
#include "utilities/common/ScopedLink.h"

namespace processCreationTest {

namespace {

constexpr std::uint32_t AFTER_INT80 = 0x8048102;
constexpr std::uint64_t TAG_WORD = 0x1234567800000042ull;
constexpr std::uint32_t THREAD_FLAGS = 0x3d0f00;

// The contexts destroyed while a test runs (the process parts are released as a context is
// destroyed).
std::atomic<int> destroyedCount{0};
std::vector<ThreadContext*> destroyed;
void (*realReleaseParts)(ThreadContext*) = nullptr;
void recordRelease(ThreadContext* context) {
  destroyed.push_back(context);
  realReleaseParts(context);
  ++destroyedCount;
}

// What a new thread's context held as its run loop began.
struct ChildView {
  std::uint32_t eax;
  std::uint32_t esp;
  std::uint32_t gsBase;
  std::uint32_t gsLimit;
  std::uint64_t gdtr;
  std::uint64_t ownGdt;
  std::uint32_t gdtSlot[4];
  std::uint32_t restartAddress;
  std::uint64_t restartTag;
  std::uint32_t clearChildTid;
  std::uint32_t processRelation;
  bool translationHeld;
};
ChildView childView;

int recordingRunLoop(ThreadContext* context, RestartRecord* record) {
  childView.eax = readRegisterWord(context->registers, REG_EAX);
  childView.esp = readRegisterWord(context->registers, REG_ESP);
  childView.gsBase = readRegisterWord(context->registers, REG_GS_BASE);
  childView.gsLimit = readRegisterWord(context->registers, REG_GS_LIMIT);
  childView.gdtr = readRegister64(context->registers, REG_GDTR);
  childView.ownGdt = reinterpret_cast<std::uint64_t>(context->gdt);
  std::memcpy(childView.gdtSlot, context->gdt[7], sizeof childView.gdtSlot);
  childView.restartAddress = record->restartAddress;
  childView.restartTag = record->restartTag.value();
  childView.clearChildTid = context->clearChildTid;
  childView.processRelation = context->processRelation;
  childView.translationHeld = translationHeldForThreads && translationSuspended;
  theThreadManager->removeContext(context);
  return 1;
}

// A vfork child's run loop: it checks its start and ends with _exit(5), or 6 for a wrong start.
std::uint32_t expectedChildStack = 0;
int vforkChildRunLoop(ThreadContext* context, RestartRecord* record) {
  const bool right = readRegisterWord(context->registers, REG_EAX) == 0 &&
                     readRegisterWord(context->registers, REG_ESP) == expectedChildStack &&
                     record->restartAddress == AFTER_INT80 && context->processRelation == 1 &&
                     theThreadManager->getNumberOfThreads() == 1 &&
                     theThreadManager->findContext(static_cast<std::uint32_t>(syscall(SYS_gettid))) == context;
  _exit(right ? 5 : 6);
}
int returningRunLoop(ThreadContext*, RestartRecord*) { return 1; }

int failingPthreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int unexpectedPthreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  ADD_FAILURE() << "no thread was to be made";
  return EPERM;
}
// A child that releases the thread-list lock without ever storing its id.
int silentPthreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void* argument) {
  theThreadManager->unlockThreadList(static_cast<ThreadStartRecord*>(argument)->context);
  return 0;
}

bool blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

class ProcessCreationTest : public CreationFixture {
 protected:
  void SetUp() override {
    CreationFixture::SetUp();
    std::uint32_t* registers = context->registers;
    writeRegisterWord(registers, REG_EIP, AFTER_INT80);
    writeRegisterWord(registers, REG_TEMP1, AFTER_INT80);
    writeRegisterWord(registers, REG_COMPTAG1, static_cast<std::uint32_t>(TAG_WORD >> 32));
    writeRegisterWord(registers, REG_COMPTAG2, static_cast<std::uint32_t>(TAG_WORD));
    writeRegisterWord(registers, REG_ESP, CALLER_ESP);
    destroyed.clear();
    destroyedCount = 0;
    realReleaseParts = productionReleaseParts;
    savedReportParentAsInit = reportParentAsInit;
    reportParentAsInit = 1;
    sigemptyset(&savedMask);
    sigset_t callerMask;
    sigemptyset(&callerMask);
    sigaddset(&callerMask, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &callerMask, &savedMask);
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    reportParentAsInit = savedReportParentAsInit;
    CreationFixture::TearDown();
  }

  // clone's six arguments in EBX..EBP, read as the dispatcher reads a call's arguments.
  SyscallReturn callClone(std::uint32_t flags, std::uint32_t stack, std::uint32_t parentTid, std::uint32_t tls,
                          std::uint32_t childTid) {
    const RegisterID ids[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI};
    const std::uint32_t values[] = {flags, stack, parentTid, tls, childTid};
    for (int i = 0; i < 5; ++i) writeRegisterWord(context->registers, ids[i], values[i]);
    flag = 0;
    return static_cast<SyscallReturn>(SyscallHandler::runCall(context, i386call::CLONE, SyscallError{&flag, nullptr}));
  }
  void putDescriptor(std::uint32_t address, std::uint32_t entry, std::uint32_t base, std::uint32_t limit,
                     std::uint32_t bits) {
    setWord(address, entry);
    setWord(address + 4, base);
    setWord(address + 8, limit);
    setWord(address + 12, bits);
  }
  // After a call: the caller's mask is back, it is the only registered thread and every lock
  // is free.
  void expectCallerAsBefore() {
    EXPECT_TRUE(blocked(SIGUSR1));
    EXPECT_FALSE(blocked(SIGUSR2));
    EXPECT_EQ(threads.getNumberOfThreads(), 1u);
    expectLocksFree();
  }
  void expectLocksFree() {
    EXPECT_EQ(threads.threadListLock, 0u);
    EXPECT_EQ(threads.managerLock, 0u);
    EXPECT_EQ(memoryMapLock, 0u);
    EXPECT_EQ(context->heldLockCount, 0);
  }
  void waitForDestroyed(int count) {
    while (destroyedCount.load() < count) sched_yield();
  }

  static constexpr std::uint32_t CALLER_ESP = BASE + 0x1f00;
  static constexpr std::uint32_t PARENT_TID = BASE + 0x100;
  static constexpr std::uint32_t CHILD_TID = BASE + 0x104;
  static constexpr std::uint32_t TLS = BASE + 0x200;
  static constexpr std::uint32_t NEW_STACK = BASE + 0x1000;
  int flag = 0;
  std::uint8_t savedReportParentAsInit = 1;
  sigset_t savedMask;
  void (*const productionReleaseParts)(ThreadContext*) = MachineStateLinks::releaseProcessParts;
  ScopedLink<decltype(MachineStateLinks::releaseProcessParts)> release{MachineStateLinks::releaseProcessParts,
                                                                        &recordRelease};
};

using ProcessCreationDeathTest = ProcessCreationTest;

}  // namespace

// The flag analysis: (flags, stack) -> road and arguments. Tid addresses 0x100 (parent),
// 0x300 (child); TLS 0x200; caller's ESP 0x9000.
TEST(CloneFlagAnalysisTest, FlagsChooseTheRoadAndItsArguments) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t stack;
    bool callerTraced;
    CloneRoad road;
    std::uint32_t exitSignal;
    std::uint32_t childStack;
    std::uint32_t parentTid;
    std::uint32_t childTid;
    std::uint32_t childSetTid;
    std::uint32_t childClearTid;
    std::uint32_t passedFlags;
    bool traced;
  };
  const std::uint32_t P = 0x100, C = 0x300, ESP = 0x9000, S = 0x7000;
  const Case cases[] = {
      // The C library's thread creation, and its exit-signal variant (refused later).
      {0x3d0f00, S, false, CloneRoad::THREAD, 0, S, P, C, 0, 0, 0x3d0f00, false},
      {0x3d0f11, S, false, CloneRoad::THREAD, 17, S, P, C, 0, 0, 0x3d0f00, false},
      // Without TLS and System V semaphore flags it still is a thread.
      {0x350f00, 0, false, CloneRoad::THREAD, 0, ESP, P, C, 0, 0, 0x350f00, false},
      // Dropped first: CLONE_PTRACE, CLONE_UNTRACED and CLONE_DETACHED.
      {0x3d0f00 | 0x2000 | 0x800000 | 0x400000, S, true, CloneRoad::THREAD, 0, S, P, C, 0, 0, 0x3d0f00, false},
      // Forks: plain, CLONE_VM alone, and with the tid flags of the C library's fork.
      {0x11, 0, false, CloneRoad::FORK, 17, ESP, 0, 0, 0, 0, 0, false},
      {0x111, 0, false, CloneRoad::FORK, 17, ESP, 0, 0, 0, 0, 0x100, false},
      {0x1200011, 0, false, CloneRoad::FORK, 17, ESP, 0, 0, C, C, 0x1200000, false},
      {0x1300011, S, false, CloneRoad::FORK, 17, S, P, 0, C, C, 0x1300000, false},
      {0x0a, 0, false, CloneRoad::FORK, 10, ESP, 0, 0, 0, 0, 0, false},
      // Traced only with CLONE_PTRACE, without CLONE_UNTRACED, from a traced caller.
      {0x2011, 0, true, CloneRoad::FORK, 17, ESP, 0, 0, 0, 0, 0, true},
      {0x802011, 0, true, CloneRoad::FORK, 17, ESP, 0, 0, 0, 0, 0, false},
      {0x2011, 0, false, CloneRoad::FORK, 17, ESP, 0, 0, 0, 0, 0, false},
      // posix_spawn, system and popen: CLONE_VM|CLONE_VFORK with a stack.
      {0x4111, S, false, CloneRoad::VFORK, 17, S, 0, 0, 0, 0, 0x4100, false},
      {0x4111, 0, false, CloneRoad::VFORK, 17, ESP, 0, 0, 0, 0, 0x4100, false},
      // Memory-sharing processes get the flags with the signal and the stack as given.
      {0xf11, 0, false, CloneRoad::MEMORY_SHARING, 17, 0, P, C, 0, 0, 0xf11, false},
      {0x4f11, S, false, CloneRoad::MEMORY_SHARING, 17, S, P, C, 0, 0, 0x4f11, false},
      {0x611, S, false, CloneRoad::MEMORY_SHARING, 17, S, P, C, 0, 0, 0x611, false},
  };
  for (const Case& c : cases) {
    const CloneRequest request = analyseClone(c.flags, c.stack, ESP, P, 0x200, C, c.callerTraced);
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags << " stack 0x" << c.stack);
    EXPECT_EQ(request.road, c.road);
    EXPECT_EQ(request.exitSignal, c.exitSignal);
    EXPECT_EQ(request.stack, c.childStack);
    EXPECT_EQ(request.parentTid, c.parentTid);
    EXPECT_EQ(request.childTid, c.childTid);
    EXPECT_EQ(request.childSetTid, c.childSetTid);
    EXPECT_EQ(request.childClearTid, c.childClearTid);
    EXPECT_EQ(request.flags, c.passedFlags);
    EXPECT_EQ(request.traced, c.traced);
  }
}

TEST_F(ProcessCreationDeathTest, RefusedFlagSetsEndTheProcessNamingThem) {
  struct Case {
    std::uint32_t flags;
    const char* message;
  };
  const Case cases[] = {
      {0x0a, "Fork not supported with non-SIGCHLD signal number 10\\."},
      {0x410a, "Fork not supported with non-SIGCHLD signal number 10\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(callClone(c.flags, NEW_STACK, PARENT_TID, TLS, CHILD_TID), ::testing::ExitedWithCode(1), c.message)
        << std::hex << c.flags;
  }
}

// Flag sets the system cannot serve leave the caller running with EINVAL: a thread with an
// exit signal, a memory-sharing child without the shared tables, a copy sharing parts.
TEST_F(ProcessCreationTest, UnservedFlagSetsAreAnsweredEinval) {
  ScopedLink<decltype(SyscallLinks::pthread_create)> create{SyscallLinks::pthread_create, &unexpectedPthreadCreate};
  for (std::uint32_t flags : {0x3d0f11u, 0x4f11u, 0x611u, 0xc0001000u}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    EXPECT_EQ(callClone(flags, NEW_STACK, PARENT_TID, TLS, CHILD_TID), EINVAL);
    EXPECT_EQ(flag, 1);
    expectCallerAsBefore();
  }
}

TEST_F(ProcessCreationTest, BadTidAndTlsArgumentsAreRefusedBeforeAnythingIsMade) {
  ScopedLink<decltype(SyscallLinks::pthread_create)> create{SyscallLinks::pthread_create, &unexpectedPthreadCreate};
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint32_t parentTid;
    std::uint32_t tls;
    std::uint32_t descriptor[4];
    int errorNumber;
  };
  // A writable page and a read-only one after it.
  const std::uint32_t R = 0x34000000;
  bench.mapSubject(R, 0x1000, true, true);
  bench.mapSubject(R + 0x1000, 0x1000, true, false);
  const Case cases[] = {
      {"parent tid unmapped", THREAD_FLAGS, 0x10, TLS, {6, BASE, 0xfffff, 0x51}, EFAULT},
      {"parent tid read-only", THREAD_FLAGS, R + 0x1100, TLS, {6, BASE, 0xfffff, 0x51}, EFAULT},
      {"parent tid running into read-only memory", THREAD_FLAGS, R + 0xffe, TLS, {6, BASE, 0xfffff, 0x51}, EFAULT},
      {"descriptor unmapped", THREAD_FLAGS, PARENT_TID, 0x20, {}, EFAULT},
      {"descriptor running out of its mapping", THREAD_FLAGS, PARENT_TID, R + 0x1ff8, {}, EFAULT},
      {"entry -1", THREAD_FLAGS, PARENT_TID, TLS, {0xffffffff, BASE, 0xfffff, 0x51}, EINVAL},
      {"entry 9", THREAD_FLAGS, PARENT_TID, TLS, {9, BASE, 0xfffff, 0x51}, EINVAL},
      {"entry 5", THREAD_FLAGS, PARENT_TID, TLS, {5, BASE, 0xfffff, 0x51}, EINVAL},
      {"the empty descriptor", THREAD_FLAGS, PARENT_TID, TLS, {6, 0, 0, 0x28}, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tls == TLS) putDescriptor(TLS, c.descriptor[0], c.descriptor[1], c.descriptor[2], c.descriptor[3]);
    EXPECT_EQ(callClone(c.flags, NEW_STACK, c.parentTid, c.tls, CHILD_TID), c.errorNumber);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(destroyed.empty());
    expectCallerAsBefore();
  }
}

TEST_F(ProcessCreationTest, AThreadStartsWithItsTlsAndStackAtTheCallersStateAndStoresItsId) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &recordingRunLoop};
  const bool savedPrecise = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  preciseMechanismActive = true;
  partitionManagerMode = 0;
  putDescriptor(TLS, 7, 0x40001000, 0xfffff, 0x51);
  setWord(PARENT_TID, 0);
  setWord(CHILD_TID, 0);
  childView = ChildView{};
  const SyscallReturn id = callClone(THREAD_FLAGS, NEW_STACK, PARENT_TID, TLS, CHILD_TID);
  waitForDestroyed(1);
  preciseMechanismActive = savedPrecise;
  const std::uint32_t modeAfter = partitionManagerMode;
  partitionManagerMode = savedMode;

  EXPECT_EQ(flag, 0);
  EXPECT_GT(id, 0);
  EXPECT_NE(static_cast<std::uint32_t>(id), context->threadId);
  EXPECT_EQ(word(PARENT_TID), static_cast<std::uint32_t>(id));
  EXPECT_EQ(word(CHILD_TID), static_cast<std::uint32_t>(id));
  EXPECT_EQ(childView.clearChildTid, CHILD_TID);
  EXPECT_EQ(childView.eax, 0u);
  EXPECT_EQ(childView.esp, NEW_STACK);
  EXPECT_EQ(childView.gsBase, 0x40001000u);
  EXPECT_EQ(childView.gsLimit, 0xfffffu);
  EXPECT_EQ(childView.gdtr, childView.ownGdt);
  const std::uint32_t slot[4] = {__builtin_bswap32(7), __builtin_bswap32(0x40001000), __builtin_bswap32(0xfffff),
                                 __builtin_bswap32(0x51)};
  EXPECT_EQ(std::memcmp(childView.gdtSlot, slot, sizeof slot), 0);
  EXPECT_EQ(childView.restartAddress, AFTER_INT80);
  EXPECT_EQ(childView.restartTag, TAG_WORD);
  EXPECT_EQ(childView.processRelation, 0u);
  EXPECT_EQ(modeAfter, 63u);
  // The caller's own state is unchanged, its mask restored, every lock free.
  EXPECT_EQ(readRegisterWord(context->registers, REG_ESP), CALLER_ESP);
  EXPECT_EQ(readRegister64(context->registers, REG_GDTR), reinterpret_cast<std::uint64_t>(context->gdt));
  expectCallerAsBefore();
}

// Under the fully precise mechanism a new thread starts with translation going on (threads
// are sent out of code a flush releases); under the classic one, which sends none, the
// creator holds translation before the thread runs.
TEST_F(ProcessCreationTest, ANewThreadHoldsTranslationOnlyUnderTheClassicMechanism) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &recordingRunLoop};
  const bool savedPrecise = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  putDescriptor(TLS, 7, 0x40001000, 0xfffff, 0x51);
  int made = 0;
  for (bool precise : {true, false}) {
    SCOPED_TRACE(precise ? "fully precise" : "classic");
    preciseMechanismActive = precise;
    partitionManagerMode = precise ? 0 : 64;
    translationSuspended = false;
    translationHeldForThreads = false;
    childView = ChildView{};
    EXPECT_GT(callClone(THREAD_FLAGS, NEW_STACK, PARENT_TID, TLS, CHILD_TID), 0);
    waitForDestroyed(++made);
    EXPECT_EQ(childView.translationHeld, !precise);
    EXPECT_EQ(translationHeldForThreads, !precise);
    releaseTranslationForThreads();
    expectCallerAsBefore();
  }
  preciseMechanismActive = savedPrecise;
  partitionManagerMode = savedMode;
}

TEST_F(ProcessCreationTest, AThreadTheHostCannotMakeIsUndoneAndItsErrnoReturned) {
  ScopedLink<decltype(SyscallLinks::pthread_create)> create{SyscallLinks::pthread_create, &failingPthreadCreate};
  putDescriptor(TLS, 6, 0x40001000, 0xfffff, 0x51);
  EXPECT_EQ(callClone(THREAD_FLAGS, NEW_STACK, PARENT_TID, TLS, CHILD_TID), EAGAIN);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_NE(destroyed[0], context);
  expectCallerAsBefore();
}

TEST_F(ProcessCreationDeathTest, AChildThatNeverStoresItsIdEndsTheProcess) {
  ScopedLink<decltype(SyscallLinks::pthread_create)> create{SyscallLinks::pthread_create, &silentPthreadCreate};
  putDescriptor(TLS, 6, 0x40001000, 0xfffff, 0x51);
  EXPECT_EXIT(callClone(THREAD_FLAGS, NEW_STACK, PARENT_TID, TLS, CHILD_TID), ::testing::ExitedWithCode(1),
              "child tid has not been updated by the child!\\.");
}

// The C library's fork (0x1200011): the child's id goes to the child-tid word in the child's
// memory only, the child keeps one context and no parent shown as process 1. Twice, so that
// a lock the first left held would hang the second.
TEST_F(ProcessCreationTest, AForkReturnsTheChildsPidAndTheChildStartsAlone) {
  ThreadContext* other = CommonThreadManager::createMainContext();
  other->threadId = 0x7fff0001;
  {
    sigset_t saved;
    threads.lock(&saved);
    threads.contexts.findOrAdd(other->threadId) = other;
    threads.unlock(&saved);
  }
  for (int round = 0; round < 2; ++round) {
    setWord(CHILD_TID, 0x5555);
    const SyscallReturn pid = callClone(0x1200011, 0, 0, 0, CHILD_TID);
    if (pid == 0) {
      // The child: every check becomes one bit of the exit status.
      int failures = 0;
      if (reportParentAsInit != 0) failures |= 1;
      if (threads.getNumberOfThreads() != 1) failures |= 2;
      if (word(CHILD_TID) != static_cast<std::uint32_t>(syscall(SYS_gettid))) failures |= 4;
      if (context->clearChildTid != CHILD_TID) failures |= 8;
      if (readRegisterWord(context->registers, REG_ESP) != CALLER_ESP) failures |= 16;
      if (threads.threadListLock != 0 || memoryMapLock != 0 || !blocked(SIGUSR1)) failures |= 32;
      _exit(failures);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(flag, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed child checks (bits)";
    EXPECT_EQ(word(CHILD_TID), 0x5555u);
    EXPECT_EQ(reportParentAsInit, 1);
    EXPECT_EQ(threads.getNumberOfThreads(), 2u);
    EXPECT_TRUE(blocked(SIGUSR1));
    expectLocksFree();
  }
  threads.removeContext(other);
  delete other;
}

// vfork, and the raw CLONE_VM|CLONE_VFORK clone with its own stack: the parent goes on with the
// child's pid once the child has ended, with no context of the child left and every fork
// lock free. Twice.
TEST_F(ProcessCreationTest, AVforkChildRunsFirstAndLeavesNothingBehind) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &vforkChildRunLoop};
  struct Case {
    const char* name;
    bool rawClone;
    std::uint32_t stack;
  };
  const Case cases[] = {{"vfork", false, CALLER_ESP}, {"vfork again", false, CALLER_ESP},
                        {"raw clone with a stack", true, NEW_STACK}, {"raw clone without a stack", true, CALLER_ESP}};
  for (const Case& c : cases) {
    expectedChildStack = c.stack;
    const int cyclesBefore = Fuse::daemonHandOvers.listenerCycles;
    SyscallReturn pid;
    if (c.rawClone) {
      pid = callClone(0x4111, c.stack == CALLER_ESP ? 0 : c.stack, 0, 0, 0);
    } else {
      flag = 0;
      pid = SyscallHandler::vfork(context, SyscallCall{}, SyscallError{&flag, nullptr});
    }
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_EQ(flag, 0) << c.name;
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.name;
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 5) << c.name;
    EXPECT_EQ(threads.getNumberOfThreads(), 1u) << c.name;
    EXPECT_EQ(threads.findContext(static_cast<std::uint32_t>(pid)), nullptr) << c.name;
    EXPECT_EQ(threads.findContext(context->threadId), context) << c.name;
    EXPECT_EQ(destroyed.size(), 1u) << c.name;
    destroyed.clear();
    EXPECT_EQ(reportParentAsInit, 1) << c.name;
    EXPECT_EQ(Fuse::daemonHandOvers.listenerCycles, cyclesBefore + 1) << c.name;
    EXPECT_EQ(readRegisterWord(context->registers, REG_ESP), CALLER_ESP) << c.name;
    expectCallerAsBefore();
  }
}

// Run inside a death test, whose status is the child's and whose standard error holds the
// child's log record.
TEST_F(ProcessCreationDeathTest, AVforkChildWhoseRunLoopReturnsLogsItAndEndsWithStatusOne) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &returningRunLoop};
  auto vforkAndReport = [this] {
    flag = 0;
    const SyscallReturn pid = SyscallHandler::vfork(context, SyscallCall{}, SyscallError{&flag, nullptr});
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) _exit(99);
    _exit(WEXITSTATUS(status));
  };
  EXPECT_EXIT(vforkAndReport(), ::testing::ExitedWithCode(1), "vfork\\(\\) - returned from runloop\\.");
}

// A memory-sharing process is a raw host clone; where the host refuses CLONE_VM (EINVAL under
// the user-mode emulator) its errno is returned and the child's context destroyed.
TEST_F(ProcessCreationTest, AMemorySharingCloneTheHostRefusesIsUndone) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &recordingRunLoop};
  theFuse->memorySharingProcessMade = 0;
  const SyscallReturn result = callClone(0xf11, NEW_STACK, 0, 0, 0);
  EXPECT_EQ(theFuse->memorySharingProcessMade, 1);
  if (flag == 0) {
    // The host shares memory with a raw clone: the child ran and ended.
    EXPECT_GT(result, 0);
    waitForDestroyed(1);
    EXPECT_EQ(childView.processRelation, 2u);
    EXPECT_EQ(childView.esp, NEW_STACK);
  } else {
    EXPECT_EQ(result, EINVAL);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_NE(destroyed[0], context);
  }
  expectCallerAsBefore();
}

namespace {

// A tracer's side as the creation roads meet it: every stop and notice recorded, no waiting.
class RecordingPtrace : public PtraceStatus {
 public:
  struct Stop {
    int kind;
    int status;
    int signal;
  };
  void waitForRestart(ThreadContext*, int kind, SubjectExecutionState* state, int status, siginfo_t* info,
                      bool* deliverSignal, bool* stateChanged) override {
    stops.push_back({kind, status, info->si_signo});
    *deliverSignal = false;
    *stateChanged = movesTo != 0;
    if (movesTo != 0) state->address = movesTo;
  }
  void waitForChildPid(ThreadContext*, int pid) override { waitedFor = pid; }
  void notifyTracerOfChild(ThreadContext*, int pid, int tid) override { notices.push_back({pid, tid}); }
  std::vector<Stop> stops;
  std::vector<std::pair<int, int>> notices;
  int waitedFor = 0;
  // Where the tracer moves the thread at every stop; 0: it leaves it where it is.
  std::uint32_t movesTo = 0;
};

class TracedCreationTest : public ProcessCreationTest {
 protected:
  void SetUp() override {
    ProcessCreationTest::SetUp();
    untraced = context->ptraceStatus;
    context->ptraceStatus = &tracer;
    tracer.tracerId = 4242;
  }
  void TearDown() override {
    context->ptraceStatus = untraced;
    delete &tracer;
    ProcessCreationTest::TearDown();
  }
  // Owned by the context while the test runs, as its ptrace state is (a vfork child that is a
  // copy of the process destroys its parent's context, and the state with it).
  RecordingPtrace& tracer = *new RecordingPtrace();
  PtraceStatus* untraced = nullptr;
};

}  // namespace

// A tracer that follows forks sees the parent stop with the fork event once the child is
// known; the child, traced too, tells its tracer of itself and stops twice, and the fork's
// exit makes no stop in it even when the parent was restarted with PTRACE_SYSCALL (the
// exit stop follows the way of restarting before the child's stops: none). strace takes a
// child's first call stop after its SIGSTOP for the entry of the next call.
TEST_F(TracedCreationTest, AForkFollowedByTheTracerStopsParentAndChild) {
  tracer.options = PTRACE_O_TRACEFORK;
  tracer.restartKind = PtraceStatus::SYSCALL_RESTART;
  const SyscallReturn pid = callClone(0x11, 0, 0, 0, 0);
  if (pid == 0) {
    const bool right = tracer.notices.size() == 1 && tracer.notices[0].first == static_cast<int>(getpid()) &&
                       tracer.stops.size() == 2 && tracer.stops[0].kind == PtraceStatus::NEW_CHILD_STOP &&
                       tracer.stops[1].kind == PtraceStatus::FORKED_CHILD_SIGSTOP &&
                       tracer.stops[1].signal == SIGSTOP && tracer.tracerId == 4242 &&
                       tracer.signalStopInCall == 1 && tracer.restartKindBeforeCallStop == 0;
    _exit(right ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's stops";
  EXPECT_EQ(tracer.waitedFor, pid);
  ASSERT_EQ(tracer.stops.size(), 1u);
  EXPECT_EQ(tracer.stops[0].kind, PtraceStatus::FORK_STOP);
  EXPECT_EQ(tracer.stops[0].status, SIGTRAP | 0x100);
  EXPECT_EQ(tracer.stops[0].signal, SIGTRAP);
}

// Without the tracer following forks, the child drops its tracer and nothing stops.
TEST_F(TracedCreationTest, AForkTheTracerDoesNotFollowLeavesTheChildUntraced) {
  const SyscallReturn pid = callClone(0x11, 0, 0, 0, 0);
  if (pid == 0) _exit(tracer.tracerId == -1 && tracer.stops.empty() && tracer.notices.empty() ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(tracer.stops.empty());
  EXPECT_EQ(tracer.tracerId, 4242);
}

namespace {

// A new thread's parts with the untraced ptrace record: its own stops for the tracer are
// the tracee side's.
void createPartsUntraced(ThreadContext* context) {
  threadProcessParts::createParts(context);
  delete context->ptraceStatus;
  context->ptraceStatus = new PtraceStatus();
}

}  // namespace

// A tracer that follows clones stops the parent with the clone event and the new thread's id.
TEST_F(TracedCreationTest, AThreadFollowedByTheTracerStopsTheParentWithTheCloneEvent) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &recordingRunLoop};
  ScopedLink<decltype(MachineStateLinks::createProcessParts)> parts{MachineStateLinks::createProcessParts,
                                                                    &createPartsUntraced};
  tracer.options = PTRACE_O_TRACECLONE;
  putDescriptor(TLS, 6, 0x40001000, 0xfffff, 0x51);
  const SyscallReturn id = callClone(THREAD_FLAGS, NEW_STACK, PARENT_TID, TLS, CHILD_TID);
  waitForDestroyed(1);
  ASSERT_GT(id, 0);
  EXPECT_EQ(tracer.newChildId, id);
  ASSERT_EQ(tracer.stops.size(), 1u);
  EXPECT_EQ(tracer.stops[0].kind, PtraceStatus::CLONE_STOP);
  EXPECT_EQ(tracer.stops[0].status, SIGTRAP | 0x300);
  expectCallerAsBefore();
}

// A vfork child runs; the parent stops at the vfork event (the child as its event message)
// before it waits for the child, which the tracer then follows, and at vfork-done once the
// child let it go on, each only with its option. (The child's own stops are the tracee
// side's: its record here is the untraced one.)
TEST_F(TracedCreationTest, AVforkStopsTheParentAtTheEventsItsTracerAskedFor) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &vforkChildRunLoop};
  ScopedLink<decltype(MachineStateLinks::createProcessParts)> parts{MachineStateLinks::createProcessParts,
                                                                    &createPartsUntraced};
  const struct {
    std::uint32_t options;
    std::vector<int> kinds;
    std::vector<int> statuses;
  } rows[] = {{PTRACE_O_TRACEVFORKDONE, {PtraceStatus::VFORK_DONE_STOP}, {SIGTRAP | 0x500}},
              {PTRACE_O_TRACEVFORK, {PtraceStatus::VFORK_STOP}, {SIGTRAP | 0x200}},
              {PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE,
               {PtraceStatus::VFORK_STOP, PtraceStatus::VFORK_DONE_STOP},
               {SIGTRAP | 0x200, SIGTRAP | 0x500}}};
  for (const auto& row : rows) {
    tracer.stops.clear();
    expectedChildStack = CALLER_ESP;
    tracer.options = row.options;
    flag = 0;
    const SyscallReturn pid = SyscallHandler::vfork(context, SyscallCall{}, SyscallError{&flag, nullptr});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    std::vector<int> kinds;
    std::vector<int> statuses;
    for (const auto& stop : tracer.stops) {
      kinds.push_back(stop.kind);
      statuses.push_back(stop.status);
    }
    EXPECT_EQ(kinds, row.kinds) << row.options;
    EXPECT_EQ(statuses, row.statuses) << row.options;
    if ((row.options & PTRACE_O_TRACEVFORK) != 0) EXPECT_EQ(tracer.childPid, pid);
    expectCallerAsBefore();
  }
}

// A tracer that moves the parent at its fork stop: the call ends there, EAX holds the child's
// pid and the run loop restarts at the state the tracer left.
TEST_F(TracedCreationTest, AParentTheTracerMovesAtItsForkStopRestartsAtTheTracersState) {
  tracer.options = PTRACE_O_TRACEFORK;
  tracer.movesTo = 0x8049000;
  const pid_t parent = getpid();
  volatile SyscallReturn pid = -1;
  if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
    pid = callClone(0x11, 0, 0, 0, 0);
    if (getpid() != parent) _exit(7);
    ADD_FAILURE() << "the call returned " << pid;
    return;
  }
  // The child, moved at its own stops, restarts here too.
  if (getpid() != parent) {
    _exit(readRegisterWord(context->registers, REG_EAX) == 0 && context->restartRecord.restartAddress == 0x8049000 ? 0
                                                                                                                : 1);
  }
  const std::uint32_t childPid = readRegisterWord(context->registers, REG_EAX);
  ASSERT_GT(childPid, 0u);
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8049000u);
  int status = -1;
  ASSERT_EQ(waitpid(static_cast<pid_t>(childPid), &status, 0), static_cast<pid_t>(childPid));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's restart";
  expectCallerAsBefore();
}

}  // namespace processCreationTest
