/*
 * Checks how the subject stack grows, how SIGSEGV faults lead to growth or to other answers, and
 * how new stack rights are applied. The StackGrowth fixture lays out a 2 MiB stack area and points
 * two FuseLinks entries at local functions, so the stack limit comes from variables and each
 * commit is recorded instead of mapped. Tests set those variables, call Fuse, then compare the
 * area list, the subject stack limit and the recorded commits. CodeWriteFaults adds address
 * cropping and a stack pointer, and StackProtection adds a recording host memory. Table-driven
 * tests rebuild the layout for each case where an earlier case may have grown the stack.
 */
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "RecordingFuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/FoundationWords.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// TOP is the exclusive end of the stack and LIMIT its lowest mapped address, so the initial area
// is 0xbffe0000 - 0xbfde0000 = 0x200000 bytes. With the 8 MiB soft limit this leaves 6 MiB to grow
// into.
constexpr std::uint64_t TOP = 0xbffe0000;
constexpr std::uint64_t LIMIT = 0xbfde0000;
constexpr std::uint64_t EIGHT_MIB = 8 << 20;

// The RLIMIT_STACK the growth reads, and whether reading it fails.
rlim_t softStackLimit = EIGHT_MIB;
bool stackLimitFails = false;
// Follows the getrlimit convention: 0 on success, -1 with errno set on failure. The hard limit is
// unlimited in every reading, so a refusal can be traced to the soft limit alone.
int readTestStackLimit(struct rlimit* limit) {
  if (stackLimitFails) {
    errno = EPERM;
    return -1;
  }
  limit->rlim_cur = softStackLimit;
  limit->rlim_max = RLIM_INFINITY;
  return 0;
}

// One call to the commit link, with the Protection flags flattened so that a test can check each
// one separately.
struct Commit {
  std::uint64_t start, length;
  bool read, write, execute, fixed, shared;
  MemoryMapType type;
};
std::vector<Commit> commits;
MemoryMapError commitError = 0;
// Records the request before deciding the result, so a failing commit is still listed. Success
// returns the requested start, as a fixed mapping would; a non-zero commitError returns all ones
// and passes the error out.
std::uint64_t recordCommit(BaseThreadContext*, std::uint64_t start, std::uint64_t length, Protection protection,
                           MemoryMapError& error, MemoryMapType type) {
  commits.push_back({start, length, protection.read, protection.write, protection.execute, protection.fixed,
                     protection.shared, type});
  error = commitError;
  return error == 0 ? start : ~std::uint64_t{0};
}

// The subject layout with its initial stack area, the RLIMIT_STACK and mapper commits of
// the tests.
class StackGrowth : public SubjectMemoryFixture {
 protected:
  void SetUp() override {
    SubjectMemoryFixture::SetUp();
    // The top, the limit and the area must agree: growth extends the area that begins at the
    // limit, and expectStackFrom compares both.
    Fuse::setSubjectStackTop(TOP);
    Fuse::setSubjectStackLimit(LIMIT);
    area(LIMIT, TOP - LIMIT, true, true, false, MEMORY_MAP_STACK, "[stack]");
    softStackLimit = EIGHT_MIB;
    stackLimitFails = false;
    commits.clear();
    commitError = 0;
    // The value is a bit set: 1 is read, 2 is write and 4 is execute, so 3 gives a stack that can
    // be read and written. Growth takes the rights of new parts from here, which is why TearDown
    // puts 3 back after tests that change it.
    subjectStackProtection = 3;
    savedPrecise = preciseMechanismActive;
    savedMode = partitionManagerMode;
    // These two globals decide whether the fault handler stays in the signal chain, so they start
    // from known values and the previous ones return in TearDown.
    preciseMechanismActive = false;
    partitionManagerMode = 0;
  }
  void TearDown() override {
    preciseMechanismActive = savedPrecise;
    partitionManagerMode = savedMode;
    subjectStackProtection = 3;
    SubjectMemoryFixture::TearDown();
  }
  // Growth runs with the memory manager lock held by its caller, so this wrapper takes and
  // releases it. The signal handlers are called without the lock, and their tests check that
  // memoryMapLock is 0 afterwards.
  bool grow(std::uint32_t address) {
    acquireMemoryManagerLock(context);
    const bool grown = Fuse::tryToAllocateMoreSubjectStack(context, address);
    releaseStaticLock(&memoryMapLock, context);
    return grown;
  }
  // The one stack area from the bottom to the top.
  void expectStackFrom(std::uint64_t bottom) {
    // Looking up the last byte of the stack and comparing the start of the area found shows that
    // the grown part was merged with the old one: a separate lower area would leave this start at
    // the old limit.
    const RangeMemoryManager::VMArea* stack = RangeMemoryManager::findAreaContaining(TOP - 1);
    // An ASSERT in a helper returns from the helper alone; the calling test carries on, with the
    // failure recorded.
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->start, bottom);
    EXPECT_EQ(stack->end(), TOP);
    EXPECT_EQ(stack->type, MEMORY_MAP_STACK);
    EXPECT_STREQ(stack->name, "[stack]");
    EXPECT_EQ(Fuse::getSubjectStackLimit(), bottom);
  }
  // The address is 64 bits wide so that tests can pass values above the 32-bit subject range. The
  // structure is cleared first because siginfo_t holds a union and fields not set here would
  // otherwise be indeterminate.
  siginfo_t fault(int code, std::uint64_t address) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = code;
    info.si_addr = reinterpret_cast<void*>(address);
    return info;
  }

  // Member initialisers run before SetUp, so both links already lead to the local functions when
  // the fixture starts its work.
  ScopedLink<int (*)(struct rlimit*)> stackLimitLink{FuseLinks::readStackLimit, &readTestStackLimit};
  ScopedLink<decltype(FuseLinks::commitSubjectMemory)> commitLink{FuseLinks::commitSubjectMemory, &recordCommit};
  bool savedPrecise = false;
  std::uint32_t savedMode = 0;
};

// The new bottom is the 64 KiB granule holding the byte just below the address. 0xbfd12345 gives
// 0xbfd10000, while an address on a granule moves one further down: 0xbf7e0000 gives 0xbf7d0000.
// The soft limit is compared with the address and not with the rounded bottom, so that second case
// succeeds although its bottom lies 8 MiB and 64 KiB below the top.
TEST_F(StackGrowth, GrowsInWholeGranulesWithinTheLimit) {
  struct Case {
    const char* what;
    rlim_t soft;
    std::uint32_t address;
    bool grows;
    std::uint64_t bottom;
  } cases[] = {
      {"8 MiB less one below the top", EIGHT_MIB, TOP - EIGHT_MIB + 1, true, 0xbf7e0000},
      {"8 MiB below the top", EIGHT_MIB, TOP - EIGHT_MIB, true, 0xbf7d0000},
      {"8 MiB and one below the top", EIGHT_MIB, TOP - EIGHT_MIB - 1, false, LIMIT},
      {"just below the limit", EIGHT_MIB, LIMIT - 1, true, LIMIT - 0x10000},
      {"on a granule", EIGHT_MIB, LIMIT - 0x20000, true, LIMIT - 0x30000},
      {"off a granule", EIGHT_MIB, 0xbfd12345, true, 0xbfd10000},
      {"no limit, far down", RLIM_INFINITY, TOP - 0x3000000, true, TOP - 0x3010000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so the areas, limit and commits of the previous case
    // have to be cleared here.
    RangeMemoryManager::resetForTesting();
    Fuse::setSubjectStackLimit(LIMIT);
    area(LIMIT, TOP - LIMIT, true, true, false, MEMORY_MAP_STACK, "[stack]");
    commits.clear();
    softStackLimit = c.soft;
    EXPECT_EQ(grow(c.address), c.grows);
    expectStackFrom(c.bottom);
    EXPECT_EQ(c.bottom % 0x10000, 0u);
    if (!c.grows) {
      // A refusal has to come before the host is asked for memory.
      EXPECT_TRUE(commits.empty());
      continue;
    }
    EXPECT_LT(c.bottom, c.address);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].start, c.bottom);
    // The commit covers just the new part, from the new bottom up to the old limit; the existing
    // stack must not be mapped over.
    EXPECT_EQ(commits[0].length, LIMIT - c.bottom);
    EXPECT_TRUE(commits[0].read && commits[0].write && !commits[0].execute);
    EXPECT_TRUE(commits[0].fixed);
    EXPECT_FALSE(commits[0].shared);
    EXPECT_EQ(commits[0].type, 0u);
    // The list has sentinels at both ends, so the first entry equals the last exactly when one
    // area remains, which shows the merge.
    EXPECT_EQ(RangeMemoryManager::head()->next, RangeMemoryManager::tail()->prev);
  }
}

TEST_F(StackGrowth, CommitsWithTheStackRightsAndLockedWhenFutureMappingsAre) {
  subjectStackProtection = 7;
  // With this set, the commit must carry MEMORY_MAP_LOCKED, where the earlier test expects a type
  // of 0.
  fuse.futureMappingsLocked = 1;
  ASSERT_TRUE(grow(LIMIT - 0x100));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_TRUE(commits[0].read && commits[0].write && commits[0].execute);
  EXPECT_EQ(commits[0].type, MEMORY_MAP_LOCKED);
  expectStackFrom(LIMIT - 0x10000);
}

TEST_F(StackGrowth, NeverOverlaysAnotherMapping) {
  // The image occupies LIMIT - 0x20000 up to LIMIT - 0x10000, leaving one free granule under the
  // stack. The first address below lies inside the image; the second lies beneath it, so growing
  // that far would have to cover it. The commit is a fixed mapping, which would replace whatever
  // is there, hence the refusal before any commit.
  area(LIMIT - 0x20000, 0x10000, true, false, true, MEMORY_MAP_IMAGE_SEGMENT, "/lib/ld-linux.so.2");
  EXPECT_FALSE(grow(LIMIT - 0x18000));
  EXPECT_FALSE(grow(LIMIT - 0x30000));
  EXPECT_TRUE(commits.empty());
  const RangeMemoryManager::VMArea* library = RangeMemoryManager::findAreaContaining(LIMIT - 0x20000);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->start, LIMIT - 0x20000);
  EXPECT_EQ(library->length, 0x10000u);
  EXPECT_STREQ(library->name, "/lib/ld-linux.so.2");
  EXPECT_EQ(Fuse::getSubjectStackLimit(), LIMIT);
  // Down to the mapping, but not into it.
  EXPECT_TRUE(grow(LIMIT - 0x8000));
  expectStackFrom(LIMIT - 0x10000);
  // The byte below the new bottom still belongs to the same area object, so the stack now touches
  // the image without altering it.
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(LIMIT - 0x10001), library);
}

TEST_F(StackGrowth, FailuresOfTheHostEndTheProcess) {
  commitError = 5;
  // The death test runs the call in a child process, so the parent keeps its limit and areas and
  // the same address can be used again for the second failure.
  EXPECT_EXIT(grow(LIMIT - 0x100), ::testing::ExitedWithCode(1), "failed to mmap stack");
  commitError = 0;
  stackLimitFails = true;
  EXPECT_EXIT(grow(LIMIT - 0x100), ::testing::ExitedWithCode(1), "getrlimit failed\\.");
}

TEST_F(StackGrowth, TheMapperCommitsTheNewPart) {
  // Replaces the fixture's recorder with the real mapper for this test, so the new part is truly
  // mapped.
  ScopedLink<decltype(FuseLinks::commitSubjectMemory)> mapperCommit(
      FuseLinks::commitSubjectMemory, &SoftwareMultiRangePosixMemoryMapper::commitMapping);
  // Runs in a child because real mappings are made at fixed addresses and a bad one would kill the
  // process. The child reports by exit code: 3 when growth is refused, 4 when the limit is wrong
  // and 0 on success.
  const int status = testsupport::statusOfChild([this] {
    targetDataCacheLineSize = 128;
    resetPageMapsForTesting();
    if (!grow(LIMIT - 0x1234)) _exit(3);
    // Writes one byte into each of the 16 pages of 4 KiB in the new granule, so a page left
    // unmapped or read-only faults. The volatile access keeps the compiler from dropping the
    // stores.
    for (std::uint64_t at = LIMIT - 0x10000; at < LIMIT; at += 0x1000) {
      *reinterpret_cast<volatile char*>(SoftwareMultiRangePosixMemoryMapper::getTargetAddress(at)) = 1;
    }
    _exit(Fuse::getSubjectStackLimit() == LIMIT - 0x10000 ? 0 : 4);
  });
  EXPECT_EQ(status, 0);
}

// The handler answers REQUIRE_RETURN after growing and PASS_ON otherwise. With an unlimited soft
// limit it stops at 0x1400000 bytes, or 20 MiB, below the top, although direct growth accepts an
// address 48 MiB down. The address is cut to 32 bits first, so 0x5bfddff00 counts as 0xbfddff00,
// just below the limit.
TEST_F(StackGrowth, TheFaultHandlerGrowsOnlyWithinReach) {
  struct Case {
    const char* what;
    int code;
    std::uint64_t address;
    rlim_t soft;
    HandleResponse response;
  } cases[] = {
      {"an access fault", SEGV_ACCERR, LIMIT - 0x100, EIGHT_MIB, PASS_ON},
      {"at the limit", SEGV_MAPERR, LIMIT, EIGHT_MIB, PASS_ON},
      {"above the limit", SEGV_MAPERR, LIMIT + 0x100, EIGHT_MIB, PASS_ON},
      {"within the limit", SEGV_MAPERR, LIMIT - 0x100, EIGHT_MIB, REQUIRE_RETURN},
      {"beyond the limit", SEGV_MAPERR, TOP - EIGHT_MIB - 1, EIGHT_MIB, PASS_ON},
      {"no limit, 20 MiB down", SEGV_MAPERR, TOP - 0x1400000, RLIM_INFINITY, REQUIRE_RETURN},
      {"no limit, beyond 20 MiB", SEGV_MAPERR, TOP - 0x1400000 - 1, RLIM_INFINITY, PASS_ON},
      {"high bits of the address dropped", SEGV_MAPERR, 0x500000000ull + LIMIT - 0x100, EIGHT_MIB, REQUIRE_RETURN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    Fuse::setSubjectStackLimit(LIMIT);
    area(LIMIT, TOP - LIMIT, true, true, false, MEMORY_MAP_STACK, "[stack]");
    softStackLimit = c.soft;
    siginfo_t info = fault(c.code, c.address);
    EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, context), c.response);
    EXPECT_EQ(Fuse::getSubjectStackLimit() < LIMIT, c.response == REQUIRE_RETURN);
    EXPECT_EQ(memoryMapLock, 0u);
  }
}

TEST_F(StackGrowth, TheFaultHandlerLeavesTheChainInTheStrictestPreciseMode) {
  const std::uint64_t handler = handlerValue(&Fuse::sigHandlerStackExtend);
  // The handler is registered first so that its removal from the chain can be observed.
  SignalManagerAboveOS::addHandler(context, handler, PREFILTER_SIGNAL, SIGSEGV, false);
  ASSERT_TRUE(SignalManagerAboveOS::hasHandlers(context, SIGSEGV));
  preciseMechanismActive = true;
  partitionManagerMode = 1;
  siginfo_t info = fault(SEGV_MAPERR, LIMIT - 0x100);
  EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, context), REQUIRE_RETURN);
  EXPECT_TRUE(SignalManagerAboveOS::hasHandlers(context, SIGSEGV));
  partitionManagerMode = 63;
  // This fault lies just below the limit left by the first growth and would otherwise be a valid
  // reason to grow. In mode 63 with the precise mechanism active, the handler removes itself and
  // passes the fault on, leaving the limit where it was.
  info = fault(SEGV_MAPERR, Fuse::getSubjectStackLimit() - 0x100);
  EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, context), PASS_ON);
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGSEGV));
  EXPECT_EQ(Fuse::getSubjectStackLimit(), LIMIT - 0x10000);
}

// Adds what sigHandlerSMC consults: the cropping options, with traps of 64 KiB, and the subject's
// ESP. Both options are globals, so they are saved and restored.
class CodeWriteFaults : public StackGrowth {
 protected:
  void SetUp() override {
    StackGrowth::SetUp();
    savedCropping = OPTIMISE_ADDRESS_CROPPING;
    savedTrapSize = ADDRESS_CROPPING_TRAP_PAGE_SIZE;
    OPTIMISE_ADDRESS_CROPPING = true;
    ADDRESS_CROPPING_TRAP_PAGE_SIZE = 0x10000;
    writeRegisterWord(context->registers, REG_ESP, ESP);
  }
  void TearDown() override {
    OPTIMISE_ADDRESS_CROPPING = savedCropping;
    ADDRESS_CROPPING_TRAP_PAGE_SIZE = savedTrapSize;
    StackGrowth::TearDown();
  }
  // Lies 0x1000 below the limit, so addresses around it are unmapped and the distance to ESP
  // decides the answer.
  static constexpr std::uint32_t ESP = LIMIT - 0x1000;
  bool savedCropping = true;
  std::int32_t savedTrapSize = 0;
};

// An unmapped access grows the stack down to 31 bytes below ESP, but not at 32. An access fault
// goes to the code manager, whose positive answer forces interpretation and a restart. A signal
// sent by a process is swallowed when the subject ignores or blocks it, whereas a real fault is
// passed on even then.
TEST_F(CodeWriteFaults, AnswerByKindOfFault) {
  ASSERT_NE(context->interpreter, nullptr);
  enum Disposition { DEFAULT, IGNORED, BLOCKED };
  struct Case {
    const char* what;
    int code;
    std::uint64_t address;
    int pageAnswer;
    Disposition disposition;
    HandleResponse response;
    bool grows, forcesInterpretation;
  } cases[] = {
      {"unmapped at ESP - 31", SEGV_MAPERR, ESP - 31, 0, DEFAULT, REQUIRE_RESTART, true, false},
      {"unmapped at ESP - 32", SEGV_MAPERR, ESP - 32, 0, DEFAULT, PASS_ON, false, false},
      {"unmapped above the limit", SEGV_MAPERR, LIMIT + 0x10, 0, DEFAULT, PASS_ON, false, false},
      {"write into translated code", SEGV_ACCERR, 0x340001234ull, 1, DEFAULT, REQUIRE_RESTART, false, true},
      {"write the code manager leaves", SEGV_ACCERR, 0x40001234, 0, DEFAULT, PASS_ON, false, false},
      {"ptrace restart", static_cast<int>(0xff110000u), 0x40001234, 0, IGNORED, PASS_ON, false, false},
      {"sent and ignored", SI_USER, 0, 0, IGNORED, REQUIRE_RESTART, false, false},
      {"sent by tkill and ignored", SI_TKILL, 0, 0, IGNORED, REQUIRE_RESTART, false, false},
      {"sent and blocked", SI_USER, 0, 0, BLOCKED, REQUIRE_RESTART, false, false},
      {"a fault, blocked", SEGV_ACCERR, 0x40001234, 0, BLOCKED, PASS_ON, false, false},
      {"a fault, ignored", SEGV_MAPERR, 0x40001234, 0, IGNORED, PASS_ON, false, false},
      {"sent, default", SI_USER, 0, 0, DEFAULT, PASS_ON, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    Fuse::setSubjectStackLimit(LIMIT);
    area(LIMIT, TOP - LIMIT, true, true, false, MEMORY_MAP_STACK, "[stack]");
    fuse.answer = c.pageAnswer;
    fuse.pageChecks.clear();
    // Cleared for each case, since the translated code case sets it to 1 and later cases expect 0.
    context->interpreter->forceInterpret = 0;
    int partitionStandIn = 0;
    // Starts non-null so that the handler's clearing of it on an access fault is visible.
    context->currentPartition = reinterpret_cast<Partition*>(&partitionStandIn);
    // On Linux, 1 is the value of SIG_IGN and 0 that of SIG_DFL.
    context->setSubjectHandler(SIGSEGV, c.disposition == IGNORED ? 1 : 0);
    sigemptyset(&context->subjectSignalMask);
    if (c.disposition == BLOCKED) sigaddset(&context->subjectSignalMask, SIGSEGV);
    siginfo_t info = fault(c.code, c.address);
    EXPECT_EQ(Fuse::sigHandlerSMC(&info, nullptr, context), c.response);
    EXPECT_EQ(Fuse::getSubjectStackLimit() < LIMIT, c.grows);
    EXPECT_EQ(context->interpreter->forceInterpret, c.forcesInterpretation ? 1 : 0);
    if (c.code == SEGV_ACCERR) {
      EXPECT_EQ(context->currentPartition, nullptr);
      ASSERT_EQ(fuse.pageChecks.size(), 1u);
      // The page check receives the address cut to 32 bits: 0x340001234 arrives as 0x40001234.
      EXPECT_EQ(fuse.pageChecks[0].address, static_cast<std::uint32_t>(c.address));
    } else {
      EXPECT_TRUE(fuse.pageChecks.empty());
    }
    EXPECT_EQ(memoryMapLock, 0u);
  }
}

// The overflow trap runs from its start for 0x10000 bytes; the underflow trap runs from
// 0xfffffffffffeffff to the last 64-bit address. Both ends of each are tried, then the nearest
// address outside.
TEST_F(CodeWriteFaults, AccessesInTheCroppingTrapsAreInternalErrors) {
  const std::uint64_t trap = 0x10000;
  struct Case {
    int code;
    std::uint64_t address;
    const char* message;
  } cases[] = {
      {SEGV_ACCERR, ADDRESS_CROPPING_TRAP_START, "Address Crop Failure - overflow occured\\."},
      {SEGV_ACCERR, ADDRESS_CROPPING_TRAP_START + trap - 1, "Address Crop Failure - overflow occured\\."},
      {SEGV_MAPERR, ~std::uint64_t{0} - trap, "Address Crop Failure - underflow occured\\."},
      {SEGV_MAPERR, ~std::uint64_t{0}, "Address Crop Failure - underflow occured\\."},
  };
  for (const Case& c : cases) {
    siginfo_t info = fault(c.code, c.address);
    EXPECT_EXIT(Fuse::sigHandlerSMC(&info, nullptr, context), ::testing::ExitedWithCode(1), c.message) << c.address;
  }
  // Just outside the traps: ordinary faults.
  siginfo_t above = fault(SEGV_ACCERR, ADDRESS_CROPPING_TRAP_START + trap);
  EXPECT_EQ(Fuse::sigHandlerSMC(&above, nullptr, context), PASS_ON);
  siginfo_t below = fault(SEGV_MAPERR, ~std::uint64_t{0} - trap - 1);
  EXPECT_EQ(Fuse::sigHandlerSMC(&below, nullptr, context), PASS_ON);
  // With cropping off there are no traps.
  OPTIMISE_ADDRESS_CROPPING = false;
  siginfo_t inside = fault(SEGV_ACCERR, ADDRESS_CROPPING_TRAP_START);
  EXPECT_EQ(Fuse::sigHandlerSMC(&inside, nullptr, context), PASS_ON);
}

class StackProtection : public StackGrowth {
 protected:
  void SetUp() override {
    StackGrowth::SetUp();
    savedHostMemory = useHostMemoryForTesting(&host);
  }
  void TearDown() override {
    useHostMemoryForTesting(savedHostMemory);
    StackGrowth::TearDown();
  }
  // Applies new rights and returns the error code. It starts at 99, a value no test expects, so a
  // call that leaves the error unset is noticed. Both locks must be free again on success and on
  // refusal.
  MemoryProtectError protect(std::uint32_t start, std::uint32_t length, bool read, bool write, bool execute,
                             bool wholeStack = false) {
    MemoryProtectError error = 99;
    Fuse::applyNewStackProtection(context, start, length, read, write, execute, wholeStack, false, error);
    EXPECT_EQ(memoryMapLock, 0u);
    EXPECT_EQ(codeManagerLock, 0u);
    return error;
  }
  RecordingHostMemory host{12};
  HostMemory* savedHostMemory = nullptr;
};

// The three codes tell the cases apart: 1 when nothing is mapped at the start, 3 when there is a
// hole inside the range (here 0x60001000), and 6 when the range runs past the last area, which
// ends at 0x60003000. A refused call must change neither the areas nor the rights used for later
// growth.
TEST_F(StackProtection, RangesNotCoveredWithoutAGapAreRefused) {
  area(0x60000000, 0x1000, true, true, false);
  area(0x60002000, 0x1000, true, true, false);
  EXPECT_EQ(protect(0x50000000, 0x1000, true, false, false), 1u);
  EXPECT_EQ(protect(0x60000000, 0x3000, true, false, false), 3u);
  EXPECT_EQ(protect(0x60002000, 0x2000, true, false, false), 6u);
  EXPECT_TRUE(RangeMemoryManager::findAreaContaining(0x60000000)->write);
  EXPECT_TRUE(RangeMemoryManager::findAreaContaining(0x60002000)->write);
  EXPECT_EQ(subjectStackProtection, 3u);
}

TEST_F(StackProtection, NewRightsReachTheAreasAndLaterGrowth) {
  // The range is widened to whole pages: LIMIT + 0x1800 to LIMIT + 0x2800 becomes LIMIT + 0x1000
  // to LIMIT + 0x3000, which is the length of 0x2000 below. The area is split, and its neighbours
  // stay writable.
  EXPECT_EQ(protect(LIMIT + 0x1800, 0x1000, true, false, false), 0u);
  const RangeMemoryManager::VMArea* changed = RangeMemoryManager::findAreaContaining(LIMIT + 0x1000);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->start, LIMIT + 0x1000);
  EXPECT_EQ(changed->length, 0x2000u);
  EXPECT_TRUE(changed->read);
  EXPECT_FALSE(changed->write);
  EXPECT_TRUE(RangeMemoryManager::findAreaContaining(LIMIT)->write);
  EXPECT_TRUE(RangeMemoryManager::findAreaContaining(LIMIT + 0x3000)->write);
  // The rights for later growth follow the latest call, even though it changed just two pages of
  // the stack.
  EXPECT_EQ(subjectStackProtection, 1u);

  // The whole stack, from its limit.
  EXPECT_EQ(protect(TOP - 0x1000, 0x1000, true, true, true, true), 0u);
  for (std::uint64_t at : {LIMIT, LIMIT + 0x1000, TOP - 1}) {
    const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(at));
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->read && area->write && area->execute) << std::hex << at;
  }
  EXPECT_EQ(subjectStackProtection, 7u);
  ASSERT_TRUE(grow(LIMIT - 0x100));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_TRUE(commits[0].execute);
}

TEST_F(StackProtection, TheUnsupportedFormIsAnInternalError) {
  MemoryProtectError error = 0;
  // The ninth argument, which protect passes as false, selects the form that ends the process.
  EXPECT_EXIT(Fuse::applyNewStackProtection(context, LIMIT, 0x1000, true, true, false, false, true, error),
              ::testing::ExitedWithCode(1), "Reached a section of a function which has not yet been implemented\\.");
}

}  // namespace
