#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterNames.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "tests/fuse/I386CallNumbers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/ScopedLink.h"

namespace {

constexpr std::uint32_t MINUS_ENOSYS = static_cast<std::uint32_t>(-38);
constexpr std::uint32_t CALL = i386call::GETPID;  // the call the fake entries stand for
// The address after the two-byte int 0x80. A finished call goes on from here; a reissued one
// starts at 0x8048102 - 2 = 0x8048100, the instruction itself.
constexpr std::uint32_t AFTER_INT80 = 0x8048102;
// The two halves differ (0x12345678 and 0x00000042), so exchanging the high and low words on the
// way to the restart record would show.
const X86CompatibilityTag TAG(0x1234567800000042ull);

// What the steps of a system call did, in order.
std::vector<std::string> steps;
ThreadContext* current = nullptr;
// The script of recordingEntry: the value it returns, the error flag it sets and an optional
// action on the context. These outlive a test, so SetUp puts them back to neutral values.
SyscallReturn entryResult = 0;
int entryError = 0;
void (*entryAction)(ThreadContext*) = nullptr;

// Logs the registers before running the action, so the logged line shows what the convention layer
// prepared for the handler and not what the action changed.
SyscallReturn recordingEntry(ThreadContext* context, SyscallCall call, SyscallError error) {
  steps.push_back("dispatch orig_eax=" + std::to_string(readRegisterWord(context->registers, REG_ORIG_EAX)) +
                  " eax=" + std::to_string(static_cast<std::int32_t>(readRegisterWord(context->registers, REG_EAX))) +
                  " inTranslator=" + std::to_string(context->inTranslator));
  if (entryAction != nullptr) entryAction(context);
  *error.flag = entryError;
  return entryResult;
}
// An entry that leaves the result to the convention's default (-ENOSYS): it writes EAX back.
SyscallReturn keepsEnosys(ThreadContext* context, SyscallCall call, SyscallError) {
  // The error flag is left alone here. Were it set, the returned -38 would be negated on its way
  // to EAX and come out as 38.
  steps.push_back("keeps");
  return static_cast<std::int32_t>(readRegisterWord(context->registers, REG_EAX));
}

// The row the fake entries stand in: only CALL has a handler.
SyscallHandler::Entry fakeRow = nullptr;
// Reads fakeRow at the time of the call, so a test changes handlers by assigning that variable and
// the link itself stays as it is.
SyscallHandler::Entry fakeRowOf(std::uint32_t number) { return number == CALL ? fakeRow : nullptr; }

void recordRelease(ThreadContext*, bool leaving) { steps.push_back(leaving ? "release leaving" : "release"); }
void recordConsistent(ThreadContext*) { steps.push_back("consistent"); }
void recordWait(ThreadContext*, SubjectExecutionState state) {
  steps.push_back("wait eip=" + std::to_string(state.address));
}
void recordService(ThreadContext* context, X86CompatibilityTag, std::uint32_t address) {
  context->inTranslator = 0;
  steps.push_back("service eip=" + std::to_string(address));
}

// A code manager whose flush answer the test chooses. The range and partition operations do
// nothing, because these tests concern just what the system-call path does after asking for a
// flush.
class FlushingCodeManager : public CodeManager {
 public:
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  // The two switches are independent: with servedByAnother set and flushes false, the caller is
  // told that nothing was flushed although the thread has left its partition.
  bool flushIfRequested(ThreadContext* context) override {
    steps.push_back("flush");
    // The lock was held by another thread, whose flush served the request meanwhile: this
    // one left its partition to wait and finds nothing to do.
    if (servedByAnother) leaveCurrentPartition(context);
    return flushes;
  }
  bool flushes = false;
  bool servedByAnother = false;
};

class SubjectConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSwapMode = swapMode;
    context = new ThreadContext();
    context->initialise();
    current = context;
    theSubjectConventions = &conventions;
    steps.clear();
    entryResult = 0;
    entryError = 0;
    entryAction = nullptr;
    // A process-wide request: left set by an earlier test, it would make an ordinary call restart
    // the run loop.
    restartRunLoopAfterSyscall = 0;
    fakeRow = &recordingEntry;
  }
  void TearDown() override {
    fakeRow = nullptr;
    theSubjectConventions = nullptr;
    // Tests install a manager that lives on their own stack, so the global pointer must not
    // outlast the test body.
    theCodeManager = nullptr;
    delete context;
    swapMode = savedSwapMode;
  }

  // The caller's side of int 0x80.
  void enterCall(std::uint32_t number) {
    std::uint32_t* registers = context->registers;
    writeRegisterWord(registers, REG_EAX, number);
    writeRegisterWord(registers, REG_EIP, AFTER_INT80);
    // The convention layer takes the return address from REG_TEMP1: SmallOperations sets just that
    // register and gets the address back from getInstructionPointer.
    writeRegisterWord(registers, REG_TEMP1, AFTER_INT80);
    // The tag travels as two words, high half first: 0x12345678 in REG_COMPTAG1 and 0x00000042 in
    // REG_COMPTAG2. A restart must join them into the same 64-bit value.
    writeRegisterWord(registers, REG_COMPTAG1, static_cast<std::uint32_t>(TAG.value() >> 32));
    writeRegisterWord(registers, REG_COMPTAG2, static_cast<std::uint32_t>(TAG.value()));
  }

  // Runs a system call under the run-loop stand-in: true when the run loop was restarted
  // (its address and tag are then in the restart record).
  bool callRestarts(std::uint32_t number) {
    enterCall(number);
    // The restart point must be set in this frame, which is still live while handleSyscall runs; a
    // helper that set it and returned would leave a dead frame to jump to. The first return is 0
    // and goes on to the call, a jump back arrives with a nonzero value. The argument 1 saves the
    // signal mask too, so the jump restores it.
    if (sigsetjmp(context->restartRecord.restartPoint, 1) != 0) return true;
    conventions.handleSyscall(context);
    return false;
  }

  // Goes through readRegisterWord, so expectations are plain values in either swap mode.
  std::uint32_t reg(RegisterID id) { return readRegisterWord(context->registers, id); }

  ScopedLink<decltype(SyscallLinks::rowOf)> rows{SyscallLinks::rowOf, &fakeRowOf};
  ScopedLink<decltype(FuseLinks::releaseTurn)> release{FuseLinks::releaseTurn, &recordRelease};
  ScopedLink<decltype(FuseLinks::ensureMemoryConsistent)> consistent{FuseLinks::ensureMemoryConsistent,
                                                                     &recordConsistent};
  ScopedLink<decltype(FuseLinks::waitForTurnAtSafePoint)> wait{FuseLinks::waitForTurnAtSafePoint, &recordWait};
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service{FuseLinks::serviceInterruptAtSafePoint,
                                                                       &recordService};
  SubjectConventions conventions;
  ThreadContext* context = nullptr;
  std::uint32_t savedSwapMode = 0;
};

// Register words are stored in one of two byte orders. Running a test in both catches code that
// touches the register array without the access helpers.
const std::uint32_t SWAP_MODES[] = {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED};

// Arguments are numbered from 1: index 1 is EBX and index 6 is EBP. Indexes 0 and 7 lie outside
// the range and give 0.
TEST_F(SubjectConventionsTest, ArgumentsComeFromTheSixRegisters) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    const RegisterID ids[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
    for (int i = 0; i < 6; ++i) writeRegisterWord(context->registers, ids[i], 0x11110000u + i + 1);
    // A marker in EAX: if index 0 were taken for the call number's register, 0xdead would come
    // back instead of 0.
    writeRegisterWord(context->registers, REG_EAX, 0xdead);
    const std::uint32_t expected[] = {0, 0x11110001, 0x11110002, 0x11110003, 0x11110004, 0x11110005, 0x11110006, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(conventions.getSyscallArgument(context, i), expected[i]) << mode << " " << i;
  }
}

TEST_F(SubjectConventionsTest, ACallRunsItsStepsInOrder) {
  entryResult = 1234;
  // Starts at 0 so that the logged inTranslator=1 proves the call path raised the flag before
  // dispatching.
  context->inTranslator = 0;
  ASSERT_FALSE(callRestarts(CALL));
  // The handler already finds the number in ORIG_EAX and -38 in EAX, so a call that sets no result
  // answers ENOSYS by default. The turn is released before the handler runs; memory is made
  // consistent and the turn awaited after it.
  const std::vector<std::string> expected = {
      "release", "dispatch orig_eax=" + std::to_string(CALL) + " eax=-38 inTranslator=1", "consistent",
      "wait eip=" + std::to_string(AFTER_INT80), "service eip=" + std::to_string(AFTER_INT80)};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(reg(REG_EAX), 1234u);
  // All ones in ORIG_EAX means that no call is in progress, which is also what getSyscallNumber
  // then reports.
  EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu);
  EXPECT_EQ(conventions.getSyscallNumber(context), 0xffffffffu);
  EXPECT_EQ(context->inTranslator, 0);  // left by the safe-point service
}

TEST_F(SubjectConventionsTest, UnknownAndUnhandledNumbersAnswerEnosys) {
  fakeRow = &keepsEnosys;
  ASSERT_FALSE(callRestarts(CALL));
  EXPECT_EQ(reg(REG_EAX), MINUS_ENOSYS);  // the entry set no other result
  // fakeRowOf has no handler for either number, so the -38 has to come from the convention layer
  // itself.
  for (std::uint32_t number : {333u, 400u}) {
    steps.clear();
    ASSERT_FALSE(callRestarts(number));
    EXPECT_EQ(reg(REG_EAX), MINUS_ENOSYS) << number;
    EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu);
    // Other steps may still be logged for such a number; what must be absent is a dispatch.
    for (const std::string& step : steps) EXPECT_EQ(step.find("dispatch"), std::string::npos) << number;
  }
  // Errors reach EAX negated.
  fakeRow = &recordingEntry;
  // The handler reports failure through the flag and gives the errno as a positive number: flag 1
  // with value 9 becomes -9 in EAX.
  entryError = 1;
  entryResult = 9;
  ASSERT_FALSE(callRestarts(CALL));
  EXPECT_EQ(static_cast<std::int32_t>(reg(REG_EAX)), -9);
}

// Either mark sends the thread back to the int 0x80 itself. EAX must hold the call number again,
// because the instruction reads it from there, and both marks must be down or the reissued call
// would be taken for interrupted too.
TEST_F(SubjectConventionsTest, AnInterruptedCallIsIssuedAgain) {
  void (*interrupts[])(ThreadContext*) = {[](ThreadContext* c) { c->syscallInterrupted = 1; },
                                          [](ThreadContext* c) { c->syscallFailedWhenInterrupted = 1; }};
  for (auto interrupt : interrupts) {
    entryAction = interrupt;
    // The handler reports success with 5, so the mark alone causes the reissue, and finding CALL
    // in EAX shows that the result was replaced by the number.
    entryResult = 5;
    ASSERT_TRUE(callRestarts(CALL));
    EXPECT_EQ(context->restartRecord.restartAddress, AFTER_INT80 - 2);
    EXPECT_EQ(context->restartRecord.restartTag.value(), TAG.value());
    EXPECT_EQ(reg(REG_EAX), CALL);
    // Unlike a finished call, a reissued one keeps its number here instead of all ones.
    EXPECT_EQ(reg(REG_ORIG_EAX), CALL);
    EXPECT_EQ(context->syscallInterrupted, 0);
    EXPECT_EQ(context->syscallFailedWhenInterrupted, 0);
  }
}

TEST_F(SubjectConventionsTest, FlushesAndRequestsRestartTheRunLoopAfterTheCall) {
  // The call itself is complete in these cases, so the restart address is the one after int 0x80.
  // Two bytes earlier would run the call a second time.
  restartRunLoopAfterSyscall = 1;
  ASSERT_TRUE(callRestarts(CALL));
  EXPECT_EQ(context->restartRecord.restartAddress, AFTER_INT80);
  // The request serves one restart; left standing, it would send later calls back to the run loop
  // as well.
  EXPECT_EQ(restartRunLoopAfterSyscall, 0);

  FlushingCodeManager manager;
  manager.flushes = true;
  theCodeManager = &manager;
  steps.clear();
  ASSERT_TRUE(callRestarts(CALL));
  EXPECT_EQ(context->restartRecord.restartAddress, AFTER_INT80);
  // The log ends with the flush, so the jump to the run loop comes before any further recorded
  // step such as the wait or the safe-point service.
  EXPECT_EQ(steps.back(), "flush");
  manager.flushes = false;
  ASSERT_FALSE(callRestarts(CALL));

  entryAction = [](ThreadContext* c) { c->restartRequested = 1; };
  // Wiped because the previous restart left the same address there, and the check below would pass
  // on the stale value.
  context->restartRecord.restartAddress = 0;
  ASSERT_TRUE(callRestarts(CALL));
  EXPECT_EQ(context->restartRecord.restartAddress, AFTER_INT80);
  EXPECT_EQ(context->restartRequested, 0);

  // A thread that waited for another's flush: that flush freed the code without waiting for
  // it, so the call never returns into the code it came from.
  entryAction = nullptr;
  // With flushes still false and no action in the handler, the restart can come just from the
  // thread having left its partition during the flush request.
  manager.servedByAnother = true;
  // A non-null starting value, so that the null expected afterwards shows the partition was really
  // left.
  context->currentPartition = BETWEEN_PARTITIONS;
  context->restartRecord.restartAddress = 0;
  ASSERT_TRUE(callRestarts(CALL));
  EXPECT_EQ(context->restartRecord.restartAddress, AFTER_INT80);
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_EQ(context->restartRequested, 0);
}

// setSyscallResult's decisions for a failed call.
TEST_F(SubjectConventionsTest, ResultsAndTheEintrRules) {
  PtraceStatus* ptrace = context->ptraceStatus;
  // SIGUSR1 gets a subject handler and SIGUSR2 gets none; the rows use this pair to separate an
  // EINTR the subject must see from one that is hidden by a restart.
  const int handled = SIGUSR1;
  SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, handled, false);
  // SEEN leaves the result to the subject. RESTART sets syscallInterrupted and drops the temporary
  // mask. PTRACE_RESTART drops the mask too, but records the call number in the ptrace state and
  // leaves syscallInterrupted at 0. NOTHING_MORE finds the call already marked and changes neither
  // the mark nor the mask.
  enum Outcome { SEEN, RESTART, PTRACE_RESTART, NOTHING_MORE };
  // EAX is -4 in all the EINTR rows, restarting ones included: setSyscallResult stores the result
  // and marks the call, while putting the number back for a reissue is left to handleSyscall.
  const struct {
    const char* name;
    int error;
    SyscallReturn value;
    bool pending;
    bool alreadyInterrupted;
    int signal;
    int code;
    bool traced;
    // 240 is the i386 futex call. Traced and with no handler for the signal, it still shows EINTR,
    // where CALL in the same situation is marked for a ptrace restart.
    std::uint32_t number;
    std::uint32_t eax;
    Outcome outcome;
  } cases[] = {
      {"success", 0, 0x1234, false, false, 0, 0, false, CALL, 0x1234, SEEN},
      {"other errno", 1, 9, true, false, SIGUSR2, 0, false, CALL, static_cast<std::uint32_t>(-9), SEEN},
      {"EINTR, nothing pending", 1, 4, false, false, 0, 0, false, CALL, static_cast<std::uint32_t>(-4), RESTART},
      {"already interrupted", 1, 4, true, true, SIGUSR2, 0, false, CALL, static_cast<std::uint32_t>(-4), NOTHING_MORE},
      {"interpretation signal", 1, 4, true, false, INTERP_ONLY_SIGNAL, 0, false, CALL, static_cast<std::uint32_t>(-4),
       RESTART},
      {"untraced, subject handler", 1, 4, true, false, handled, 0, false, CALL, static_cast<std::uint32_t>(-4), SEEN},
      {"untraced, default", 1, 4, true, false, SIGUSR2, 0, false, CALL, static_cast<std::uint32_t>(-4), RESTART},
      {"traced futex", 1, 4, true, false, SIGUSR2, 0, true, 240, static_cast<std::uint32_t>(-4), SEEN},
      {"traced, ptrace restart signal", 1, 4, true, false, SIGSEGV, static_cast<int>(0xff110000), true, CALL,
       static_cast<std::uint32_t>(-4), PTRACE_RESTART},
      {"traced, subject handler", 1, 4, true, false, handled, 0, true, CALL, static_cast<std::uint32_t>(-4), SEEN},
      {"traced, no handler", 1, 4, true, false, SIGUSR2, 0, true, CALL, static_cast<std::uint32_t>(-4), PTRACE_RESTART},
  };
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode));
      // Each row sets the whole state again, since setSyscallResult leaves marks behind that would
      // otherwise decide the next row.
      context->interruptPending = row.pending;
      context->syscallInterrupted = row.alreadyInterrupted;
      // Raised beforehand so that the row can tell a dropped mask from one that was left in place.
      context->temporaryMaskActive = 1;
      std::memset(&context->pendingInterruptInfo, 0, sizeof context->pendingInterruptInfo);
      context->pendingInterruptInfo.si_signo = row.signal;
      context->pendingInterruptInfo.si_code = row.code;
      // A tracerId of -1 means untraced; 77 is an arbitrary other value.
      ptrace->tracerId = row.traced ? 77 : -1;
      ptrace->syscallRestartMarked = 0;
      ptrace->restartSyscallNumber = 0;
      writeRegisterWord(context->registers, REG_ORIG_EAX, row.number);
      int flag = row.error;
      conventions.setSyscallResult(context, row.value, SyscallError{&flag, nullptr});
      EXPECT_EQ(reg(REG_EAX), row.eax);
      // The conditional covers the whole disjunction: 1 for RESTART and NOTHING_MORE, 0 for the
      // other two.
      EXPECT_EQ(context->syscallInterrupted, row.outcome == RESTART || row.outcome == NOTHING_MORE ? 1 : 0);
      EXPECT_EQ(context->temporaryMaskActive, row.outcome == RESTART || row.outcome == PTRACE_RESTART ? 0 : 1);
      EXPECT_EQ(ptrace->syscallRestartMarked, row.outcome == PTRACE_RESTART ? 1 : 0);
      EXPECT_EQ(ptrace->restartSyscallNumber, row.outcome == PTRACE_RESTART ? row.number : 0u);
    }
  }
  ptrace->tracerId = -1;
  context->interruptPending = 0;
  context->syscallInterrupted = 0;
}

// A subject handler already ran for the signal that ended the host call with EINTR: the
// subject sees that EINTR; the mark serves one result only.
TEST_F(SubjectConventionsTest, EintrAfterTheHandlerRanIsTheSubjects) {
  // The middle row shows the precedence: a call already marked interrupted is still reissued, even
  // though a handler has run.
  const struct {
    const char* name;
    int error;
    SyscallReturn value;
    bool alreadyInterrupted;
    std::uint32_t eax;
    bool restarts;
  } cases[] = {
      {"EINTR", 1, 4, false, static_cast<std::uint32_t>(-4), false},
      {"EINTR before the kernel was entered", 1, 4, true, static_cast<std::uint32_t>(-4), true},
      {"success", 0, 7, false, 7, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // With nothing pending, an EINTR would normally restart the call, so in the first row
    // handlerEndedNativeCall alone makes it visible.
    context->interruptPending = 0;
    context->syscallInterrupted = row.alreadyInterrupted;
    context->handlerEndedNativeCall = 1;
    int flag = row.error;
    conventions.setSyscallResult(context, row.value, SyscallError{&flag, nullptr});
    EXPECT_EQ(reg(REG_EAX), row.eax);
    EXPECT_EQ(context->syscallInterrupted, row.restarts ? 1 : 0);
    // The mark is used up by a success as well; otherwise it would expose the EINTR of some later
    // call that no handler interrupted.
    EXPECT_EQ(context->handlerEndedNativeCall, 0);

    // The next interrupted call, with no handler run for it, is issued again.
    context->syscallInterrupted = 0;
    flag = 1;
    conventions.setSyscallResult(context, 4, SyscallError{&flag, nullptr});
    EXPECT_EQ(context->syscallInterrupted, 1);
  }
  context->syscallInterrupted = 0;
}

TEST_F(SubjectConventionsTest, InitialRegisters) {
  const bool savedSse = SSE_ENABLED;
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    SCOPED_TRACE(mode);
    // Filled with a pattern so that a register the initialisation forgets shows 0xa5a5a5a5 rather
    // than a lucky zero.
    std::memset(context->registers, 0xa5, sizeof context->registers);
    // Tied to the swap mode so that REG_SSE_ENABLED is seen with both values in the two passes.
    SSE_ENABLED = mode == SWAP_MODE_NATURAL;
    // The one address given becomes both ESP and EBP. The selectors carry privilege level 3: 0x23
    // is 4 * 8 + 3 and 0x2b is 5 * 8 + 3.
    conventions.setInitialRegisters(context, 0xbffdf000);
    const struct {
      RegisterID id;
      std::uint32_t value;
    } expected[] = {
        {REG_CS, 0x23},       {REG_SS, 0x2b},    {REG_DS, 0x2b},        {REG_ES, 0x2b},
        {REG_FS, 0},          {REG_GS, 0},       {REG_CS_BASE, 0},      {REG_SS_BASE, 0},
        {REG_DS_BASE, 0},     {REG_ES_BASE, 0},  {REG_FS_BASE, 0},      {REG_GS_BASE, 0},
        {REG_EAX, 0},         {REG_ECX, 0},      {REG_EDX, 0},          {REG_EBX, 0},
        {REG_ESI, 0},         {REG_EDI, 0},      {REG_ESP, 0xbffdf000}, {REG_EBP, 0xbffdf000},
        {REG_ID, 1},          {REG_CF, 0},       {REG_PF, 0},           {REG_AF, 0},
        {REG_ZF, 0},          {REG_SF, 0},       {REG_OF, 0},           {REG_TEMP1, 0},
        {REG_TEMP2, 0},       {REG_TEMP3, 0},    {REG_TEMP4, 0},        {REG_TEMP5, 0},
        {REG_UNDEF_FLAGS, 0}, {REG_FPCW, 0x37f}, {REG_MXCSR, 0x1f80},   {REG_SSE_ENABLED, SSE_ENABLED ? 1u : 0u},
    };
    for (const auto& row : expected) EXPECT_EQ(reg(row.id), row.value) << getRegisterName(row.id);
    for (RegisterID view : {REG_AL, REG_AH, REG_AX, REG_SP, REG_BP, REG_DI}) {
      // The narrow views must agree with the full registers: the low 16 bits of 0xbffdf000 are
      // 0xf000, and the other views read parts of zeroed registers.
      EXPECT_EQ(getSubjectRegister(context->registers, view), view == REG_SP || view == REG_BP ? 0xf000u : 0u);
    }
    // The stored word is in the run byte order.
    const std::uint32_t stored = context->registers[REG_MXCSR];
    // Read straight from the array, past the access helpers: in swapped mode 0x00001f80 is stored
    // as 0x801f0000.
    EXPECT_EQ(stored, mode == SWAP_MODE_SWAPPED ? __builtin_bswap32(0x1f80) : 0x1f80u);
  }
  SSE_ENABLED = savedSse;
}

TEST_F(SubjectConventionsTest, DescriptorTables) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    SCOPED_TRACE(mode);
    // The old contents must be overwritten entirely, since the entries outside 6 to 8 are expected
    // to be all zero.
    std::memset(context->gdt, 0x5a, sizeof context->gdt);
    conventions.initialiseDescriptorTables(context);
    EXPECT_EQ(sizeof context->gdt, 512u);
    // Compared byte by byte, because the records keep one layout whatever swapMode says.
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(context->gdt);
    for (unsigned entry = 0; entry < 32; ++entry) {
      std::uint8_t expected[16] = {};
      // Entries 6 to 8 are the ones i386 Linux gives to thread-local segments. Each starts with
      // its own number in byte 0, and byte 12 opens its fourth word.
      if (entry >= 6 && entry <= 8) {
        expected[0] = static_cast<std::uint8_t>(entry);
        expected[12] = 0x28;
      }
      EXPECT_EQ(std::memcmp(bytes + 16 * entry, expected, 16), 0) << entry;
    }
    EXPECT_EQ(readRegister64(context->registers, REG_GDTR), reinterpret_cast<std::uint64_t>(context->gdt));
    EXPECT_EQ(readRegister64(context->registers, REG_LDTR), reinterpret_cast<std::uint64_t>(localDescriptorTable));
    // A segment load finds record 6 through the table register.
    context->gdt[6][1] = __builtin_bswap32(0x12345000);  // base, little-endian
    context->gdt[6][3] = __builtin_bswap32(0x01);        // present, 32-bit
    std::uint64_t tag = 0;
    // Selector (6 << 3) | 3 is 0x33: entry 6, global table, privilege level 3. Segment number 4 is
    // FS in the x86 encoding, so the base must arrive in REG_FS_BASE.
    loadSegmentDescriptor(context, 4, (6 << 3) | 3, &tag);
    EXPECT_EQ(reg(REG_FS_BASE), 0x12345000u);
  }
}

TEST_F(SubjectConventionsTest, SmallOperations) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    writeRegisterWord(context->registers, REG_ORIG_EAX, 5);
    conventions.clearSyscallNumber(context);
    EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu);
    writeRegisterWord(context->registers, REG_ORIG_EAX, 5);
    // 0xfffffffc is -4: the value is stored as given, with no error flag and no negation.
    conventions.setResultAndClearSyscallNumber(context, 0xfffffffc);
    EXPECT_EQ(reg(REG_EAX), 0xfffffffcu);
    EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu);
    writeRegisterWord(context->registers, REG_TEMP1, AFTER_INT80);
    EXPECT_EQ(conventions.getInstructionPointer(context), AFTER_INT80);
    EXPECT_EQ(conventions.getSyscallInstructionAddress(context->registers), AFTER_INT80 - 2);
    conventions.setStackPointer(context, 0xbfff0000);
    EXPECT_EQ(conventions.getStackPointer(context), 0xbfff0000u);
  }
  // Untraced: no stop, nothing changed.
  writeRegisterWord(context->registers, REG_ORIG_EAX, 11);
  SubjectExecutionState state;
  // ORIG_EAX holds a number beforehand, so a stop that cleared or replaced it would be noticed.
  conventions.traceExecve(context, &state);
  EXPECT_EQ(reg(REG_ORIG_EAX), 11u);
}

TEST(PtraceStatus, EventsJoinTheWaitStatusWithTheirOption) {
  PtraceStatus status;
  const struct {
    PtraceStatus::Event event;
    std::uint32_t option;
    int code;
  } events[] = {{PtraceStatus::SYSCALL_EVENT, 0x01, 0x80}, {PtraceStatus::FORK_EVENT, 0x02, 0x100},
                {PtraceStatus::VFORK_EVENT, 0x04, 0x200},  {PtraceStatus::CLONE_EVENT, 0x08, 0x300},
                {PtraceStatus::EXEC_EVENT, 0x10, 0x400},   {PtraceStatus::VFORK_DONE_EVENT, 0x20, 0x500},
                {PtraceStatus::EXIT_EVENT, 0x40, 0x600}};
  for (const auto& row : events) {
    status.options = row.option;
    // With its option set, an event adds its code to the status: for EXEC_EVENT, option 0x10 turns
    // 5 into 5 | 0x400 = 0x405.
    EXPECT_EQ(status.addEventToWaitStatus(nullptr, row.event, 5), 5 | row.code) << row.code;
    // The opposite case sets all the listed options but the event's own, 0x6f for EXEC_EVENT, so a
    // test of the wrong bit would change the status.
    status.options = 0x7f & ~row.option;
    EXPECT_EQ(status.addEventToWaitStatus(nullptr, row.event, 5), 5) << row.code;
  }
  // Untraced answers.
  SubjectExecutionState state;
  EXPECT_FALSE(status.stopAtSyscallEntry(nullptr, &state));
  EXPECT_FALSE(status.stopAtSyscallExit(nullptr, &state));
  EXPECT_FALSE(status.waitForRestart(nullptr, PtraceStatus::EXEC_EVENT));
}

// A mechanism that keeps the subject signals raised through it.
class RaisingMechanism : public ExceptionMechanism {
 public:
  HandleResponse handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) override { return PASS_ON; }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override { return PASS_ON; }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState delivery) override {
    // The siginfo is copied, so the record stays valid after the caller's structure is gone.
    raised.push_back({context, *info, current, delivery});
  }
  struct Raised {
    ThreadContext* context;
    siginfo_t info;
    SubjectExecutionState current;
    SubjectExecutionState delivery;
  };
  std::vector<Raised> raised;
};

// The interpreter's single-step trap reaches the thread's ptrace state through its links.
TEST(PtraceStatus, TheSingleStepTrapIsATraceTrapAtTheGivenState) {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  ASSERT_NE(context->ptraceStatus, nullptr);
  const SubjectExecutionState state(TAG, 0x8048123);
  // Without an exception mechanism there is nothing to raise it with.
  InterpreterLinks::raiseSingleStepTrap(context, state);

  RaisingMechanism mechanism;
  theExceptionMechanism = &mechanism;
  InterpreterLinks::raiseSingleStepTrap(context, state);
  // Unlinked before the assertions, because a failing ASSERT returns at once and would leave the
  // global pointing at a mechanism on this stack frame.
  theExceptionMechanism = nullptr;
  ASSERT_EQ(mechanism.raised.size(), 1u);
  const RaisingMechanism::Raised& raised = mechanism.raised[0];
  EXPECT_EQ(raised.context, context);
  EXPECT_EQ(raised.info.si_signo, SIGTRAP);
  // si_code 2 is TRAP_TRACE, which tells a debugger that a single step, not a breakpoint, caused
  // the SIGTRAP.
  EXPECT_EQ(raised.info.si_code, 2);
  // The trap is both raised and delivered at the given state, so the two records must carry the
  // same tag and address.
  for (const SubjectExecutionState& at : {raised.current, raised.delivery}) {
    EXPECT_EQ(at.tag, TAG);
    EXPECT_EQ(at.address, 0x8048123u);
  }
  delete context;
}

// EXPECT_EXIT runs its statement in a child process, so ending with code 1 there leaves the test
// program running. The pattern is matched against the child's standard error, with the final dot
// escaped to match literally.
TEST(SubjectConventionsDeathTest, UnusedOperationsAreNotImplemented) {
  SubjectConventions conventions;
  EXPECT_EXIT(conventions.getInitialRegisterValue(REG_EAX), ::testing::ExitedWithCode(1),
              "Function not implemented\\.");
  EXPECT_EXIT(conventions.inheritTLSRegister(nullptr), ::testing::ExitedWithCode(1), "Function not implemented\\.");
  EXPECT_EXIT(conventions.getStackRoot(), ::testing::ExitedWithCode(1), "Function not implemented\\.");
  EXPECT_EXIT(conventions.getReturnAddressRegister(), ::testing::ExitedWithCode(1), "Function not implemented\\.");
}

}  // namespace
