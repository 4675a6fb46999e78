/*
 * Runs X86VoskInterpreter::interpretBlock over short hand-written blocks and checks where it ends,
 * what it counts and which services it calls on the way out. Fake handlers in two dispatch tables,
 * one for each code size, push a snapshot to a global list and then advance, jump, stop or
 * restart. Replacement services push their calls to further lists. The fixture installs these
 * replacements and clears the lists before each test, which then writes code bytes, calls run and
 * compares the returned block with the lists. A few tests put the real dispatch tables back in
 * place of the fake ones.
 */
#include <algorithm>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/InterruptService.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/TranslationThreshold.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/blockManagement/TranslationLockWord.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace blockLoopTest {

using interpbench::Bench;
using interpbench::Scoped;

namespace {

typedef X86NInstruction<InstructionFetchBuffer> Record;
typedef X86VoskInterpreterDelegate Delegate;

// Page-aligned start of the two pages the fixture maps. It is also a multiple of 8, so the five
// one-byte instructions of the code size test share one chunk of the fetch buffer.
constexpr std::uint32_t CODE = 0x21000000;
// The first count of an address makes its entry at 0 and later ones add one each, so the twelfth
// count, which finds 10, is the one that asks for translation.
constexpr std::uint32_t THRESHOLD = 10;
// Both bits must survive prepareTagForExit, since many tests compare the returned block's tag with
// this value directly.
constexpr std::uint64_t TAG = X86CompatibilityTag::F80 | X86CompatibilityTag::DIRECTION;
constexpr std::uint64_t BIT2 = 1ull << 2;

// Opcodes of the test blocks; every other byte stops.
constexpr std::uint8_t ADVANCE = 0x90;
constexpr std::uint8_t JUMP = 0xEB;  // EB rel8
constexpr std::uint8_t STOP = 0xF4;
constexpr std::uint8_t STOP_AFTER_ADVANCING = 0xF5;  // moves EIP on, then stops after all
constexpr std::uint8_t FLIP_CODE_SIZE = 0x0E;
constexpr std::uint8_t SET_STATUS_3 = 0xD6;
constexpr std::uint8_t RESTART = 0x06;
constexpr std::uint8_t OVERLONG = 0x62;  // reads past the length limit

// What a test handler saw as it was called.
struct Executed {
  char block;  // 'A' or 'B'
  // Kept as a pointer so that a test can tell the 16-bit decode record from the 32-bit one by
  // identity.
  const Record* record;
  // The linear address of the instruction, whereas eip below is relative to the code segment base.
  // The two are equal while that base is 0.
  std::uint32_t start;
  std::uint32_t eip;
  // From here to addressSize the values are the decode state before dirty overwrites it.
  std::uint8_t prefixes;
  std::uint8_t invalid;
  std::uint8_t modRMRead;
  std::uint8_t defaultSegment;
  std::uint32_t addressSize;
  std::uint32_t bufferBase;
  // Chunks held by the fetch buffer at the call; 1 means that nothing past the first byte's chunk
  // was read.
  std::int32_t chunks;
  std::uint8_t forceInterpret;
  std::uint8_t stateCurrent;
  std::uint32_t status;
  // The thread's current partition during the instruction, expected to be null while a block is
  // interpreted.
  Partition* partition;
};

// Global because a handler is a plain function that receives just the delegate and the record. The
// fixture's constructor clears the list, and a test that calls run twice clears it again where it
// needs fresh positions.
std::vector<Executed> executed;
// The services the loop called, in order.
std::vector<std::string> events;

// The downcast holds because the tests run these handlers from the bench's X86VoskInterpreter and
// no other kind of interpreter.
X86VoskInterpreter* loopOf(Delegate* delegate) { return static_cast<X86VoskInterpreter*>(delegate->interpreter); }

// Counts the bytes fetched so far, not the final length. A handler that takes operand bytes must
// fetch them before it asks.
std::uint32_t lengthOf(const Record* record) { return record->cursor - record->start; }

// The table's letter is a template argument because a table entry carries no data of its own:
// separate instantiations are what let a snapshot say which table the loop used.
template <char Block>
void note(Delegate* delegate, Record* record) {
  X86VoskInterpreter* interpreter = loopOf(delegate);
  // The values follow the member order of Executed. A field added there must be added at the same
  // place here; several neighbours share a type, so a swap would still compile.
  executed.push_back({Block, record, record->start, delegate->state->eip, record->prefixes, record->invalid,
                      record->modRMRead, record->defaultSegment, record->addressSize,
                      interpreter->fetchBuffer.baseAddress, interpreter->fetchBuffer.chunkCount,
                      interpreter->forceInterpret, interpreter->stateCurrent, interpreter->status,
                      interpreter->threadContext->currentPartition});
}

// Leaves marks in the decode record that the next instruction must not see.
void dirty(Record* record) {
  // The code size test expects 0 in the first three fields for a fresh record, so a value carried
  // over to the next instruction shows up there.
  record->prefixes = 0xFF;
  record->invalid = 1;
  record->modRMRead = 1;
  record->defaultSegment = 5;
  record->addressSize = 7;
}

// The snapshot comes first so that it holds EIP and the record as the loop prepared them. dirty
// leaves start and cursor alone, so the length returned after it equals the one added to EIP.
template <char Block>
std::uint32_t advance(Delegate* delegate, Record* record) {
  note<Block>(delegate, record);
  delegate->state->eip += lengthOf(record);
  dirty(record);
  return lengthOf(record);
}

// Ends the block through the flag whatever the target is, so a jump to the very next instruction
// still counts as a block start.
template <char Block>
std::uint32_t jump(Delegate* delegate, Record* record) {
  // Fetched before the snapshot and before lengthOf, which then gives 2: the opcode and this byte.
  std::int8_t displacement = static_cast<std::int8_t>(record->fetch8());
  note<Block>(delegate, record);
  // The displacement is sign-extended to 32 bits and added modulo 2^32, relative to the end of the
  // instruction. For EB FE that is 2 + 0xFFFFFFFE = 0, a jump to itself; EB 0E moves on by 2 + 14
  // = 0x10.
  delegate->state->eip += lengthOf(record) + static_cast<std::uint32_t>(static_cast<std::int32_t>(displacement));
  *delegate->endOfBlockFlag = 1;
  return lengthOf(record);
}

// Leaves EIP where it is. The stop request makes the loop end with STOP_BEFORE_INSTRUCTION, and
// the block it returns begins at this instruction.
template <char Block>
std::uint32_t stop(Delegate* delegate, Record* record) {
  note<Block>(delegate, record);
  delegate->stopBeforeInstruction();
  return lengthOf(record);
}

// Moves EIP past the instruction before it asks to stop, which shows that the loop takes the
// returned block's address from the instruction's start and not from EIP.
template <char Block>
std::uint32_t stopAfterAdvancing(Delegate* delegate, Record* record) {
  std::uint32_t length = advance<Block>(delegate, record);
  delegate->stopBeforeInstruction();
  return length;
}

// The change takes effect at the next instruction: this one still belongs to the table chosen
// before it ran. The exclusive or makes a second flip return to the first code size.
template <char Block>
std::uint32_t flipCodeSize(Delegate* delegate, Record* record) {
  *delegate->tag ^= X86CompatibilityTag::CODE16;
  return advance<Block>(delegate, record);
}

// Writes a status that is neither TRANSLATE nor STOP_BEFORE_INSTRUCTION, to reach the loop's check
// of the value on leaving.
template <char Block>
std::uint32_t setStatus3(Delegate* delegate, Record* record) {
  delegate->interpreter->status = 3;
  return advance<Block>(delegate, record);
}

// Has no return statement because control leaves through the restart record. The state passed on
// pairs the running tag with the start of this instruction, so the run loop would resume here and
// not at the block's entry.
template <char Block>
std::uint32_t restart(Delegate* delegate, Record* record) {
  note<Block>(delegate, record);
  X86VoskInterpreter* interpreter = loopOf(delegate);
  restartRunLoop(&interpreter->threadContext->restartRecord,
                 SubjectExecutionState(X86CompatibilityTag(interpreter->runningTag), interpreter->instructionStart),
                 interpreter->threadContext);
}

template <char Block>
std::uint32_t overlong(Delegate* delegate, Record* record) {
  note<Block>(delegate, record);
  // The opcode and 16 more bytes make 17, past the 15 that x86 allows for an instruction. The
  // restart therefore comes out of one of these fetches, and the return below is not reached.
  for (int i = 0; i < 16; ++i) record->fetch8();
  return lengthOf(record);
}

// Stands in for the 16-bit block table; tableB stands in for the 32-bit one. The letter in a
// snapshot thus tells the code size the loop worked with.
X86InterpreterDispatchTable tableA;
X86InterpreterDispatchTable tableB;

template <char Block>
void fill(X86InterpreterDispatchTable* table) {
  // The default must be written first, since the lines below overwrite single entries. STOP gets
  // no line of its own because it uses this default.
  for (auto& entry : table->entries) entry = &stop<Block>;
  table->entries[ADVANCE] = &advance<Block>;
  table->entries[JUMP] = &jump<Block>;
  table->entries[STOP_AFTER_ADVANCING] = &stopAfterAdvancing<Block>;
  table->entries[FLIP_CODE_SIZE] = &flipCodeSize<Block>;
  table->entries[SET_STATUS_3] = &setStatus3<Block>;
  table->entries[RESTART] = &restart<Block>;
  table->entries[OVERLONG] = &overlong<Block>;
}

// The code manager of the tests: one partition over the whole subject space but the bytes
// [unheldFrom, unheldTo), which no partition holds. It notes which locks the thread holds
// when it is asked.
class OnePartitionCodeManager : public CodeManager {
 public:
  Partition* findPartition(std::uint32_t address) override {
    // The range is half open. With both bounds at 0 it is empty and the partition holds each
    // address; CODE to CODE + 1 takes out the single byte at CODE.
    return address >= unheldFrom && address < unheldTo ? nullptr : &partition;
  }
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  // Does not look at the unheld range. A test that uses the range checks through the event list
  // that this was not asked for the unheld address.
  Partition* acquirePartition(ThreadContext* context, std::uint32_t address) override {
    events.push_back("acquirePartition " + std::to_string(address));
    // The locks are sampled during the call because they are free again once the loop returns;
    // afterwards a test could not tell whether they had been held.
    memoryMapLockHeld = isStaticLockHeldBy(&memoryMapLock, context);
    codeManagerLockHeld = isStaticLockHeldBy(&codeManagerLock, context);
    return &partition;
  }

  Partition partition{0, 0xFFFFFFFFu};
  std::uint32_t unheldFrom = 0, unheldTo = 0;
  bool memoryMapLockHeld = false;
  bool codeManagerLockHeld = false;
};

// recordMarkForTranslation is given an address and nothing else, so it finds the loop and its
// thread here. It must be set whenever a block may be marked; the fixture sets it and clears it.
X86VoskInterpreter* activeLoop = nullptr;

// The block stores take their memory with the caller's context, as the thread manager would
// give it.
BaseThreadContext* testCallerContext() {
  // One context for each host thread, so a helper thread does not share the test's. Being static,
  // it outlives the call that returns its address.
  static thread_local BaseThreadContext context;
  context.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return &context;
}

// The suffix appears when the thread still counts as in the translator, so a single string
// comparison checks both the order of the services and the state they were called in.
void recordReleaseTurn(ThreadContext* context, bool leaving) {
  events.push_back(std::string("releaseTurn ") + (leaving ? "true" : "false") +
                   (context->inTranslator != 0 ? " inTranslator" : ""));
}

// The lock's name is added only if the thread holds it. The expected string in the test of leaving
// lacks it, which shows that translationLock is given up before the wait.
void recordWaitForTurn(ThreadContext* context, SubjectExecutionState state) {
  events.push_back("waitForTurn " + std::to_string(state.address) + " " + std::to_string(state.tag.value()) +
                   (isStaticLockHeldBy(&translationLock, context) ? " translationLock" : ""));
}

void recordMarkForTranslation(std::uint32_t address) {
  ThreadContext* context = activeLoop->threadContext;
  events.push_back("markForTranslation " + std::to_string(address) + " currentAddress " +
                   std::to_string(activeLoop->currentAddress) +
                   (isStaticLockHeldBy(&translationLock, context) ? " translationLock" : "") +
                   (context->currentPartition != nullptr ? " inPartition" : ""));
  // Passes the call on to the real cache. The test of entry tags reads the marked count back,
  // which would not change if this function merely recorded.
  ExecutionCountCache::markForTranslation(address);
}

struct TrapCall {
  SubjectExecutionState state;
  std::uint8_t inTranslator;
  // The number of instructions begun before the trap: 1 means that it came after the first and
  // before the second.
  std::size_t executedBefore;
};
std::vector<TrapCall> traps;

void recordTrap(ThreadContext* context, SubjectExecutionState state) {
  traps.push_back({state, context->inTranslator, executed.size()});
}

struct RectifyCall {
  ThreadContext* context;
  // The pointer itself is kept, so a test can check that the loop handed over its own runningTag
  // and not a copy.
  std::uint64_t* tag;
  std::size_t executedBefore;
};
std::vector<RectifyCall> rectifications;

void recordRectify(ThreadContext* context, std::uint64_t* tag) {
  rectifications.push_back({context, tag, executed.size()});
}

struct BlockServiceCall {
  BasicBlock* block;
  std::uint32_t code;
};
std::vector<BlockServiceCall> blockServices;

// Recorded twice: events gives the place among the other services, blockServices the arguments.
void recordServiceAtBlock(ThreadContext*, BasicBlock* block, std::uint32_t code) {
  events.push_back("serviceInterruptAtBlock");
  blockServices.push_back({block, code});
}

// The interrupt test sets this to 99 first, so that a 0 read afterwards can come only from a call
// made before any instruction ran.
std::size_t executedAtInterruptService = 0;
void recordInterruptService(SubjectExecutionState state, ThreadContext*, int) {
  executedAtInterruptService = executed.size();
  events.push_back("interruptService " + std::to_string(state.address) + " " + std::to_string(state.tag.value()));
}

// Code addresses for the blocks the partition makes; the tests never run them.
const unsigned int blockCodeStandIn[1] = {0};
const BlockCodeAddresses standInBlockCode = {blockCodeStandIn, blockCodeStandIn, blockCodeStandIn, blockCodeStandIn,
                                             blockCodeStandIn, blockCodeStandIn, blockCodeStandIn};

// Members are destroyed in reverse order, which the declarations below rely on: the global code
// manager pointer is put back before codeManager goes, and bench, declared first, goes last.
class BlockLoop : public ::testing::Test {
 protected:
  BlockLoop() {
    fill<'A'>(&tableA);
    fill<'B'>(&tableB);
    executed.clear();
    events.clear();
    traps.clear();
    rectifications.clear();
    blockServices.clear();
    // The counts are shared by the whole process, so those of an earlier test could otherwise
    // carry an address over the threshold.
    ExecutionCountCache::resetForTesting();
    bench.mapSubjectPages(CODE, 2, PROT_READ | PROT_WRITE);
    activeLoop = bench.interpreter;
  }
  ~BlockLoop() override {
    // The pointer usually refers to codeManager's partition, which is destroyed before bench and
    // its thread context, so it must be cleared here.
    bench.context->currentPartition = nullptr;
    activeLoop = nullptr;
  }

  X86VoskInterpreter* loop() { return bench.interpreter; }

  // Copies without a bounds check: the caller keeps address and length within the two mapped
  // pages.
  void code(std::uint32_t address, std::vector<std::uint8_t> bytes) {
    std::memcpy(Bench::host(address), bytes.data(), bytes.size());
  }

  BasicBlock* run(std::uint32_t address, std::uint64_t tag = TAG) {
    // Both tags are set, as interpretBlock takes neither as an argument. The status is left alone
    // on purpose, so that tests can plant a value and see whether the loop overwrites it.
    loop()->entryTag = tag;
    loop()->runningTag = tag;
    return X86VoskInterpreter::interpretBlock(loop(), address);
  }

  // Brings the address's count to the threshold: its next count asks for translation.
  void countToThreshold(std::uint32_t address) {
    // A separate interpreter takes the counts, so that the status of the loop under test is
    // untouched.
    GenericSubjectInterpreter counter(bench.context);
    // Runs THRESHOLD + 1 times: the first pass makes the entry at 0, the other ten bring it to 10.
    // One more would ask for translation, which the assertion below rules out.
    for (std::uint32_t i = 0; i <= THRESHOLD; ++i) ExecutionCountCache::countBlockStart(address, &counter);
    ASSERT_EQ(counter.status, GenericSubjectInterpreter::RUNNING);
  }

  static std::uint32_t addressOf(const BasicBlock* block) { return block->subjectAddress.get(); }
  static std::uint64_t tagOf(const BasicBlock* block) { return block->compatibilityTag.value(); }

  Bench bench;
  ScopedLink<decltype(MemoryManagementLinks::callerContext)> callerContext{MemoryManagementLinks::callerContext,
                                                                           &testCallerContext};
  Scoped<BlockCodeAddresses> blockCode{&TranslationDataLinks::blockCode, standInBlockCode};
  OnePartitionCodeManager codeManager;
  Scoped<CodeManager*> installedCodeManager{&theCodeManager, &codeManager};
  Scoped<std::uint32_t> threshold{&TRANSLATION_THRESHOLD, THRESHOLD};
  Scoped<bool> interpretOnly{&INTERPRET_ONLY, false};
  // Both ends of the range are included, so a start above the end is what makes it empty. With 0
  // and 0 address 0 would lie in it.
  Scoped<std::uint32_t> rangeStart{&INTERPRET_RANGE_START, 1};
  Scoped<std::uint32_t> rangeEnd{&INTERPRET_RANGE_END, 0};
  // Mode 0 keeps the stack bit out of exit tags, so tests can expect TAG unchanged whatever EBP
  // and ESP hold.
  Scoped<std::int32_t> consistencyMode{&memoryConsistencyMode, 0};
  ScopedLink<const X86InterpreterDispatchTable*> block16{InterpreterLinks::block16, &tableA};
  ScopedLink<const X86InterpreterDispatchTable*> block32{InterpreterLinks::block32, &tableB};
  ScopedLink<decltype(InterpreterLinks::releaseTurn)> releaseTurn{InterpreterLinks::releaseTurn, &recordReleaseTurn};
  ScopedLink<decltype(InterpreterLinks::waitForTurnAtSafePoint)> waitForTurn{InterpreterLinks::waitForTurnAtSafePoint,
                                                                             &recordWaitForTurn};
  ScopedLink<decltype(InterpreterLinks::raiseSingleStepTrap)> trap{InterpreterLinks::raiseSingleStepTrap, &recordTrap};
  ScopedLink<decltype(CodeManagerLinks::markForTranslation)> mark{CodeManagerLinks::markForTranslation,
                                                                  &recordMarkForTranslation};
  ScopedLink<decltype(TranslationDataLinks::serviceInterruptAtBlock)> blockService{
      TranslationDataLinks::serviceInterruptAtBlock, &recordServiceAtBlock};
};

// ---- Stops and entry ----

TEST_F(BlockLoop, AStopReturnsTheBlockOfTheStoppingInstructionAndChangesNothing) {
  // The stop is the third instruction, so three handlers run and the returned block begins two
  // bytes in.
  code(CODE, {ADVANCE, ADVANCE, STOP});
  bench.setWord(REG_EAX, 0x12345678);
  std::vector<std::uint32_t> before = bench.snapshot();
  BasicBlock* block = run(CODE);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 2);
  EXPECT_EQ(tagOf(block), TAG);
  EXPECT_EQ(loop()->instructionStart, CODE + 2);
  ASSERT_EQ(executed.size(), 3u);
  EXPECT_EQ(executed[2].start, CODE + 2);
  EXPECT_EQ(bench.snapshot(), before);
  EXPECT_EQ(loop()->currentAddress, 0u);
  EXPECT_EQ(bench.context->currentPartition, &codeManager.partition);

  // The block starts at the stopping instruction whatever its handler did to EIP.
  code(CODE + 0x10, {ADVANCE, STOP_AFTER_ADVANCING});
  EXPECT_EQ(addressOf(run(CODE + 0x10)), CODE + 0x11);
}

// The case takes two calls. In the first the fetch restarts the run loop at CODE + 1 and leaves
// the record marked invalid; the second finds that mark, calls no handler and ends with the
// ordinary stop status.
TEST_F(BlockLoop, AnInstructionRefusedAsOverlongEndsTheLoopLikeAStop) {
  code(CODE, {ADVANCE, OVERLONG});
  SubjectExecutionState restartedAt;
  ASSERT_TRUE(bench.catchRestart([&] { run(CODE); }, &restartedAt));
  EXPECT_EQ(restartedAt.address, CODE + 1);
  EXPECT_EQ(loop()->stateCurrent, 0u);
  executed.clear();

  // The run loop comes back to the instruction: it is not decoded again.
  BasicBlock* block = run(CODE + 1);
  EXPECT_TRUE(executed.empty());
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 1);
  EXPECT_EQ(loop()->decode32.invalid, 1u);
}

TEST_F(BlockLoop, TheRealBlocksStopBeforeAnInvalidInstruction) {
  ScopedLink<const X86InterpreterDispatchTable*> realA(InterpreterLinks::block16, &X86InterpreterInstanceA::block);
  ScopedLink<const X86InterpreterDispatchTable*> realB(InterpreterLinks::block32, &X86InterpreterInstanceB::block);
  const std::vector<std::uint8_t> invalid[] = {{0x0F, 0x05}, {0xF0, 0x38, 0x07}};  // no such opcode; a misused LOCK
  for (const std::vector<std::uint8_t>& bytes : invalid) {
    // The lengths, 2 and 3, tell the two byte sequences apart in a failure message.
    SCOPED_TRACE(bytes.size());
    ExecutionCountCache::resetForTesting();  // the block returned before is marked for translation
    code(CODE, bytes);
    std::vector<std::uint32_t> before = bench.snapshot();
    BasicBlock* block = run(CODE);
    EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
    EXPECT_EQ(loop()->decode32.invalid, 1u);
    EXPECT_EQ(addressOf(block), CODE);
    EXPECT_EQ(bench.snapshot(), before);
  }
}

// IN, the system call and OUT run in one block, which stops with status 2 at the MOVAPS
// after them; a block that starts with MOVAPS stops at once with nothing changed.
TEST_F(BlockLoop, TheRealBlocksRunPortsAndTheSystemCallThenStopAtMovaps) {
  ScopedLink<const X86InterpreterDispatchTable*> realA(InterpreterLinks::block16, &X86InterpreterInstanceA::block);
  ScopedLink<const X86InterpreterDispatchTable*> realB(InterpreterLinks::block32, &X86InterpreterInstanceB::block);
  interpbench::SyscallDouble syscalls;
  bench.setWord(0, 20);  // EAX: getpid, which the double leaves unserved
  bench.setWord(2, 0x70);
  // IN is at offset 0, the system call at 1, OUT at 3 and MOVAPS at 4, which gives the expected
  // address. The double must see number 20, so the IN before it has to leave AL as it was.
  code(CODE, {0xEC, 0xCD, 0x80, 0xEE, 0x0F, 0x28, 0xC0});
  BasicBlock* block = run(CODE);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 4);
  EXPECT_EQ(loop()->decode32.invalid, 0u);
  EXPECT_EQ(syscalls.numbers, std::vector<std::uint32_t>{20});
  EXPECT_EQ(bench.word(2), 0x70u);  // DX
  EXPECT_EQ(ExecutionCountCache::getCount(CODE + 3), 0u) << "the system call ends no block";

  ExecutionCountCache::resetForTesting();
  code(CODE + 0x100, {0x0F, 0x28, 0xC0});
  std::vector<std::uint32_t> before = bench.snapshot();
  block = run(CODE + 0x100);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 0x100);
  EXPECT_EQ(loop()->decode32.invalid, 0u);
  EXPECT_EQ(bench.snapshot(), before);
  // Still 1 from the first half: the block that stops at once must not repeat the system call.
  EXPECT_EQ(syscalls.numbers.size(), 1u);
}

// A block entered under the predicate of a division that faulted in translated code runs the
// division itself (here it no longer faults) and leaves no later block under the predicate.
TEST_F(BlockLoop, ABlockEnteredUnderAPredicateRunsWithoutIt) {
  ScopedLink<const X86InterpreterDispatchTable*> realA(InterpreterLinks::block16, &X86InterpreterInstanceA::block);
  ScopedLink<const X86InterpreterDispatchTable*> realB(InterpreterLinks::block32, &X86InterpreterInstanceB::block);
  bench.setWord(0, 100);  // EAX
  bench.setWord(1, 7);    // ECX
  // DIV takes EDX:EAX as its dividend, so EDX must be 0 for 100 / 7 = 14 to come out. The
  // instruction is two bytes long, which puts the next block at CODE + 2.
  bench.setWord(2, 0);    // EDX
  code(CODE, {0xF7, 0xF1, 0x0F, 0x28, 0xC0});  // div ecx; movaps
  BasicBlock* block = run(CODE, TAG | X86CompatibilityTag::PREDICATE_FALSE);
  EXPECT_EQ(bench.word(0), 14u);
  EXPECT_EQ(addressOf(block), CODE + 2);
  EXPECT_EQ(tagOf(block) & X86CompatibilityTag::PREDICATE_MASK, 0u);
  EXPECT_EQ(loop()->runningTag & X86CompatibilityTag::PREDICATE_MASK, 0u);
}

// A LOOP ends its block whether it jumps or not: each taken jump counts the loop's start, and
// the fall-through starts the block that the stop at MOVAPS returns.
TEST_F(BlockLoop, TheRealBlocksCountALoopsTargetAndItsFallThrough) {
  ScopedLink<const X86InterpreterDispatchTable*> realA(InterpreterLinks::block16, &X86InterpreterInstanceA::block);
  ScopedLink<const X86InterpreterDispatchTable*> realB(InterpreterLinks::block32, &X86InterpreterInstanceB::block);
  // ECX goes 3, 2, 1, 0: two jumps are taken and the third pass falls through. The entry makes the
  // count at 0 and the two jumps bring it to 2.
  bench.setWord(1, 3);                           // ECX
  code(CODE, {0xE2, 0xFE, 0x0F, 0x28, 0xC0});  // LOOP to itself, then MOVAPS
  BasicBlock* block = run(CODE);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 2);
  EXPECT_EQ(bench.word(1), 0u);
  EXPECT_EQ(ExecutionCountCache::getCount(CODE), 2u);
}

TEST_F(BlockLoop, EntryTagsWithBit2OrBit5AreHandedToTranslationAtOnce) {
  code(CODE, {ADVANCE, STOP});
  for (std::uint64_t bits : {BIT2, X86CompatibilityTag::SINGLE_STEP, BIT2 | X86CompatibilityTag::SINGLE_STEP}) {
    SCOPED_TRACE(bits);
    executed.clear();
    events.clear();
    // A value the loop does not use itself. That it is still there afterwards shows that not even
    // RUNNING was written on this path.
    loop()->status = 7;
    ScopedLink<decltype(InterpreterLinks::rectifyThreadState)> rectify(InterpreterLinks::rectifyThreadState,
                                                                       &recordRectify);
    BasicBlock* block = run(CODE, TAG | bits);
    EXPECT_TRUE(executed.empty());
    EXPECT_TRUE(rectifications.empty());
    EXPECT_EQ(loop()->status, 7u) << "nothing was interpreted";
    EXPECT_EQ(addressOf(block), CODE);
    EXPECT_EQ(tagOf(block), TAG | bits);
    // Marking lifts the count straight to 12, beyond the threshold, though the address was never
    // counted up to it.
    EXPECT_EQ(ExecutionCountCache::getCount(CODE), THRESHOLD + 2);
    // No turn is released or waited for here, unlike after interpretation: the block is entered in
    // a partition and marked, nothing more.
    EXPECT_EQ(events, (std::vector<std::string>{"acquirePartition " + std::to_string(CODE),
                                                "markForTranslation " + std::to_string(CODE) +
                                                    " currentAddress 0 translationLock inPartition"}));
    // The address is marked by now, and the next set of bits must start from an unmarked one.
    ExecutionCountCache::resetForTesting();
  }
}

// ---- Counting ----

TEST_F(BlockLoop, AnEntryAtTheThresholdReturnsItsBlockBeforeAnyInstruction) {
  code(CODE, {ADVANCE, STOP});
  // The count made on entry is then the one that asks, before the ADVANCE at the same address can
  // run.
  countToThreshold(CODE);
  BasicBlock* block = run(CODE);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::TRANSLATE);
  EXPECT_TRUE(executed.empty());
  EXPECT_EQ(addressOf(block), CODE);
  EXPECT_EQ(tagOf(block), TAG);
}

TEST_F(BlockLoop, JumpsCountTheirTargetsUntilOneReachesTheThreshold) {
  code(CODE, {JUMP, 0xFE});  // a jump to itself
  BasicBlock* block = run(CODE);
  // The entry makes the count's entry, each jump adds one, and the jump after the tenth
  // finds the threshold.
  EXPECT_EQ(executed.size(), THRESHOLD + 1);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::TRANSLATE);
  EXPECT_EQ(addressOf(block), CODE);
  EXPECT_EQ(tagOf(block), TAG);
}

TEST_F(BlockLoop, AJumpToTheNextInstructionStillCounts) {
  code(CODE, {JUMP, 0x00, STOP});
  // With this count raised the jump's target asks for translation at once. If the loop merely
  // compared addresses to find a block's end, it would run on into the stop and two handlers would
  // be seen.
  countToThreshold(CODE + 2);
  BasicBlock* block = run(CODE);
  EXPECT_EQ(executed.size(), 1u) << "the stop is never reached";
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::TRANSLATE);
  EXPECT_EQ(addressOf(block), CODE + 2);
}

TEST_F(BlockLoop, AddressesInTheInterpretRangeAreNeverCounted) {
  // A jump from CODE to CODE + 0x10, where the code stops; both counts are at the threshold.
  code(CODE, {JUMP, 0x0E});
  code(CODE + 0x10, {STOP});
  struct Case {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t returned;
    GenericSubjectInterpreter::Status status;
    // Shows how far the loop got: 0 is a return on entry, 1 after the jump, 2 at the stop beyond
    // it.
    std::size_t executed;
  } cases[] = {
      {CODE, CODE + 0x10, CODE + 0x10, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION, 2},  // both ends included
      {CODE, CODE + 0x0F, CODE + 0x10, GenericSubjectInterpreter::TRANSLATE, 1},                // the target lies above
      {CODE + 1, CODE + 0x10, CODE, GenericSubjectInterpreter::TRANSLATE, 0},                   // the entry lies below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start - CODE);
    SCOPED_TRACE(c.end - CODE);
    // Earlier rows leave the block they returned marked, so both counts are built anew for each
    // row.
    ExecutionCountCache::resetForTesting();
    countToThreshold(CODE);
    countToThreshold(CODE + 0x10);
    executed.clear();
    Scoped<std::uint32_t> start(&INTERPRET_RANGE_START, c.start);
    Scoped<std::uint32_t> end(&INTERPRET_RANGE_END, c.end);
    BasicBlock* block = run(CODE);
    EXPECT_EQ(loop()->status, c.status);
    EXPECT_EQ(addressOf(block), c.returned);
    EXPECT_EQ(executed.size(), c.executed);
  }
}

TEST_F(BlockLoop, NoTranslationIsAskedForWhileOnlyInterpretingOrWhileTranslationIsHeld) {
  code(CODE, {JUMP, 0x00, STOP});
  for (bool only : {false, true}) {
    for (bool held : {false, true}) {
      // With neither switch on, the entry would be handed to translation, which the threshold test
      // covers.
      if (!only && !held) continue;
      SCOPED_TRACE(only);
      SCOPED_TRACE(held);
      ExecutionCountCache::resetForTesting();
      countToThreshold(CODE);
      // Entry and target both stand at the threshold, so each could ask. Two executed instructions
      // show that neither did.
      countToThreshold(CODE + 2);
      executed.clear();
      Scoped<bool> interpretOnlyNow(&INTERPRET_ONLY, only);
      Scoped<volatile bool> suspended(&translationSuspended, held);
      BasicBlock* block = run(CODE);
      EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
      EXPECT_EQ(addressOf(block), CODE + 2);
      EXPECT_EQ(executed.size(), 2u);
    }
  }
}

// ---- forceInterpret ----

TEST_F(BlockLoop, ForcedInterpretationSkipsTheEntryCountAndEndsAfterTheFirstInstruction) {
  code(CODE, {ADVANCE, STOP});
  // Without the forced mode this count would end the call before the first instruction.
  countToThreshold(CODE);
  loop()->forceInterpret = 1;
  BasicBlock* block = run(CODE);
  EXPECT_EQ(loop()->status, GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION);
  EXPECT_EQ(addressOf(block), CODE + 1);
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[0].forceInterpret, 1u);
  // The request is used up by the time the second handler runs, not just when the loop returns.
  EXPECT_EQ(executed[1].forceInterpret, 0u);
  EXPECT_EQ(loop()->forceInterpret, 0u);

  // A first instruction that stops leaves the request standing.
  loop()->forceInterpret = 1;
  run(CODE + 1);
  EXPECT_EQ(loop()->forceInterpret, 1u);
}

// ---- Code size and segment base ----

TEST_F(BlockLoop, AChangeOfCodeSizeSwitchesTheBlockAndTheDecodeRecord) {
  // The flips run at offsets 0 and 2. Offset 0 is 32-bit, 1 and 2 are 16-bit, 3 and 4 are 32-bit
  // again, so the returned tag is TAG once more.
  code(CODE, {FLIP_CODE_SIZE, ADVANCE, FLIP_CODE_SIZE, ADVANCE, STOP});
  BasicBlock* block = run(CODE);
  struct Expected {
    char block;
    const Record* record;
    std::uint32_t addressSize;
  } expected[] = {
      {'B', &loop()->decode32, X86_ADDRESS_SIZE_32}, {'A', &loop()->decode16, X86_ADDRESS_SIZE_16},
      {'A', &loop()->decode16, X86_ADDRESS_SIZE_16}, {'B', &loop()->decode32, X86_ADDRESS_SIZE_32},
      {'B', &loop()->decode32, X86_ADDRESS_SIZE_32},
  };
  ASSERT_EQ(executed.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Executed& seen = executed[i];
    EXPECT_EQ(seen.block, expected[i].block);
    EXPECT_EQ(seen.record, expected[i].record);
    // Each instruction starts afresh, whatever the one before left in its record.
    EXPECT_EQ(seen.start, CODE + i);
    EXPECT_EQ(seen.eip, CODE + i);
    EXPECT_EQ(seen.prefixes, 0u);
    EXPECT_EQ(seen.invalid, 0u);
    EXPECT_EQ(seen.modRMRead, 0u);
    EXPECT_EQ(seen.defaultSegment, X86_DS);
    EXPECT_EQ(seen.addressSize, expected[i].addressSize);
    // The buffer's base is the instruction's address rounded down to 8 bytes.
    EXPECT_EQ(seen.bufferBase, (CODE + i) & ~7u);
    EXPECT_EQ(seen.chunks, 1);  // the first byte's chunk only
  }
  EXPECT_EQ(addressOf(block), CODE + 4);
  EXPECT_EQ(tagOf(block), TAG);
}

TEST_F(BlockLoop, TheCodeSegmentBaseSeparatesEipFromTheLinearAddress) {
  constexpr std::uint32_t BASE = 0x30000000;  // CODE - BASE wraps around 2^32
  code(CODE, {ADVANCE, STOP});
  bench.setWord(REG_CS_BASE, BASE);
  BasicBlock* block = run(CODE, TAG | X86CompatibilityTag::CS_BASE);
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(loop()->codeSegmentBase, BASE);
  // 0x21000000 - 0x30000000 is 0xF1000000 modulo 2^32; adding the base leads back to CODE.
  EXPECT_EQ(executed[0].eip, CODE - BASE);
  EXPECT_EQ(executed[1].start, CODE + 1) << "base + eip, modulo 2^32";
  EXPECT_EQ(executed[1].eip, CODE + 1 - BASE);
  EXPECT_EQ(addressOf(block), CODE + 1);

  // Without the tag bit the base is not used.
  executed.clear();
  run(CODE);
  EXPECT_EQ(loop()->codeSegmentBase, 0u);
  ASSERT_FALSE(executed.empty());
  EXPECT_EQ(executed[0].eip, CODE);
}

// ---- Single-step and interrupts ----

TEST_F(BlockLoop, APendingSingleStepTrapIsRaisedAfterOneInstruction) {
  code(CODE, {ADVANCE, ADVANCE, STOP});
  BasicBlock* block = run(CODE, TAG | X86CompatibilityTag::SINGLE_STEP_TRAP);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].executedBefore, 1u);
  EXPECT_EQ(traps[0].state.address, CODE + 1);
  // The trap bit is gone from the tag before the trap is raised. The second ADVANCE therefore
  // raises none, and the list holds a single call.
  EXPECT_EQ(traps[0].state.tag.value(), TAG);
  EXPECT_EQ(traps[0].inTranslator, 1u);
  EXPECT_EQ(tagOf(block), TAG);
}

TEST_F(BlockLoop, InterruptsAreServedOnceBeforeTheFirstInstruction) {
  code(CODE, {ADVANCE, ADVANCE, STOP});
  executedAtInterruptService = 99;
  {
    // The inner scope ends this replacement before the second half, which needs the bench's own
    // scripted service.
    Scoped<void (*)(SubjectExecutionState, ThreadContext*, int)> service(&interruptServiceReleasingAtomicLock,
                                                                         &recordInterruptService);
    run(CODE);
  }
  std::vector<std::string> services;
  for (const std::string& event : events) {
    // rfind with position 0 tests for a prefix. The list also holds the services called on
    // leaving, which have no part in this check.
    if (event.rfind("interruptService", 0) == 0) services.push_back(event);
  }
  EXPECT_EQ(services,
            (std::vector<std::string>{"interruptService " + std::to_string(CODE) + " " + std::to_string(TAG)}));
  EXPECT_EQ(executedAtInterruptService, 0u);

  // A delivery restarts the run loop at the block's start.
  executed.clear();
  bench.scriptInterrupts(true);
  SubjectExecutionState restartedAt;
  ASSERT_TRUE(bench.catchRestart([&] { run(CODE); }, &restartedAt));
  EXPECT_EQ(restartedAt.address, CODE);
  EXPECT_EQ(restartedAt.tag.value(), TAG);
  EXPECT_TRUE(executed.empty());
  EXPECT_EQ(bench.interruptCalls.size(), 1u);
}

// ---- Leaving ----

TEST_F(BlockLoop, TheExitTagLosesTheLazyFlagHeaderTheTrackedConstantsAndTheStackBit) {
  const std::uint64_t cleared = X86CompatibilityTag::LAZY_FLAG_HEADER_MASK |
                                X86CompatibilityTag::TRACKED_CONSTANTS_MASK | X86CompatibilityTag::EBP_STACK;
  EXPECT_EQ(cleared, 0x0002'01FC'00FC'0000ull);
  // Starting from all ones shows both kinds of mistake: a bit that should go and stays, and one
  // that goes but should stay. Those cleared are 18 to 23, 34 to 40 and 49.
  loop()->runningTag = ~0ull;
  loop()->prepareTagForExit();
  EXPECT_EQ(loop()->runningTag, ~cleared);
}

// The bit is set in mode 4 without synchronised stack accesses when EBP lies from ESP up to, but
// not including, ESP plus the frame size. With 32 bytes, ESP + 31 is inside, while ESP + 32 and
// ESP - 4 are outside.
TEST_F(BlockLoop, InTheMemoryOrderedModeTheStackBitSaysWhetherEbpLiesInAFrameAboveEsp) {
  constexpr std::uint32_t ESP = 0x40001000;
  struct Case {
    std::int32_t mode;
    bool sync;
    std::uint32_t ebp;
    std::uint64_t bit49;
  } cases[] = {
      {4, false, ESP + 16, 1}, {4, false, ESP, 1},     {4, false, ESP + 31, 1}, {4, false, ESP + 32, 0},
      {4, false, ESP - 4, 0},  {4, true, ESP + 16, 0}, {0, false, ESP + 16, 0}, {1, false, ESP + 16, 0},
  };
  Scoped<std::uint32_t> frame(&NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE, 32);
  bench.setWord(REG_ESP, ESP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SCOPED_TRACE(c.sync);
    SCOPED_TRACE(static_cast<std::int32_t>(c.ebp - ESP));
    Scoped<std::int32_t> mode(&memoryConsistencyMode, c.mode);
    Scoped<bool> sync(&SYNC_ON_STACK_ACCESSES, c.sync);
    bench.setWord(REG_EBP, c.ebp);
    // The bit is set beforehand, so a row that expects 0 proves that it is cleared and not merely
    // left unset.
    loop()->runningTag = TAG | X86CompatibilityTag::EBP_STACK;
    loop()->prepareTagForExit();
    EXPECT_EQ(loop()->runningTag, TAG | (c.bit49 << 49));
  }

  // The block the loop returns carries it.
  code(CODE, {STOP});
  Scoped<std::int32_t> mode(&memoryConsistencyMode, 4);
  Scoped<bool> sync(&SYNC_ON_STACK_ACCESSES, false);
  bench.setWord(REG_EBP, ESP + 16);
  EXPECT_EQ(tagOf(run(CODE)), TAG | X86CompatibilityTag::EBP_STACK);
}

TEST_F(BlockLoop, LeavingGivesUpTheTurnEntersAPartitionMarksTheBlockAndWaitsForTheTurn) {
  code(CODE, {FLIP_CODE_SIZE, ADVANCE, STOP});
  BasicBlock* block = run(CODE);
  // One flip is left unpaired, so CODE16 remains. The wait and the returned block must both carry
  // this tag, not the entry tag.
  const std::uint64_t tag = TAG | X86CompatibilityTag::CODE16;  // the running tag as it ended
  const std::string at = std::to_string(CODE + 2);
  // The order matters: the turn is given up before the partition is acquired, the block is marked
  // under translationLock from inside that partition, and the wait comes last with the lock free.
  EXPECT_EQ(events,
            (std::vector<std::string>{"releaseTurn false inTranslator", "acquirePartition " + at,
                                      "markForTranslation " + at + " currentAddress 0 translationLock inPartition",
                                      "waitForTurn " + at + " " + std::to_string(tag)}));
  EXPECT_EQ(addressOf(block), CODE + 2);
  EXPECT_EQ(tagOf(block), tag);
  EXPECT_TRUE(codeManager.memoryMapLockHeld);
  EXPECT_TRUE(codeManager.codeManagerLockHeld);
  EXPECT_FALSE(isStaticLockHeldBy(&memoryMapLock, bench.context));
  EXPECT_FALSE(isStaticLockHeldBy(&codeManagerLock, bench.context));
  EXPECT_FALSE(isStaticLockHeldBy(&translationLock, bench.context));
  EXPECT_EQ(bench.context->inTranslator, 1u);
  EXPECT_EQ(bench.context->currentPartition, &codeManager.partition);
}

TEST_F(BlockLoop, InstructionsRunWithTheStateCurrentAndNoReturnOrRestartLeavesItSo) {
  code(CODE, {ADVANCE, STOP});
  code(CODE + 0x10, {ADVANCE, RESTART});
  run(CODE);
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[0].stateCurrent, 1u);
  EXPECT_EQ(executed[1].stateCurrent, 1u);
  EXPECT_EQ(loop()->stateCurrent, 0u);

  executed.clear();
  SubjectExecutionState restartedAt;
  // A restart skips the normal way out of the loop, so this half checks that stateCurrent is reset
  // on that path as well.
  ASSERT_TRUE(bench.catchRestart([&] { run(CODE + 0x10); }, &restartedAt));
  EXPECT_EQ(restartedAt.address, CODE + 0x11);
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[1].stateCurrent, 1u);
  EXPECT_EQ(loop()->stateCurrent, 0u);
}

TEST_F(BlockLoop, AStatusOtherThanTranslateOrStopIsAnInternalError) {
  code(CODE, {SET_STATUS_3});
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
  // parentheses are escaped because the message is matched as a regular expression.
  EXPECT_EXIT(run(CODE), ::testing::ExitedWithCode(1), "Invalid status value\\(3\\)");
}

// ---- Partitions and entry ----

TEST_F(BlockLoop, AnInterpretedBlockStartsOutsideEveryPartitionWithStatusRunning) {
  code(CODE, {STOP});
  // A local partition different from the code manager's, so that the null seen by the handler can
  // come only from the loop leaving it.
  Partition other;
  bench.context->currentPartition = &other;
  loop()->status = 5;
  ScopedLink<decltype(InterpreterLinks::rectifyThreadState)> rectify(InterpreterLinks::rectifyThreadState,
                                                                     &recordRectify);
  run(CODE);
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0].partition, nullptr);
  EXPECT_EQ(executed[0].status, GenericSubjectInterpreter::RUNNING);
  ASSERT_EQ(rectifications.size(), 1u);
  EXPECT_EQ(rectifications[0].context, bench.context);
  EXPECT_EQ(rectifications[0].tag, &loop()->runningTag);
  EXPECT_EQ(rectifications[0].executedBefore, 0u);
}

TEST_F(BlockLoop, WithoutTheIrConstructionOnlyTagsWithoutLazyFlagsAreRectified) {
  std::uint64_t tag = TAG | X86CompatibilityTag::TRACKED_CONSTANTS_MASK;
  InterpreterLinks::rectifyThreadState(bench.context, &tag);
  EXPECT_EQ(tag, TAG | X86CompatibilityTag::TRACKED_CONSTANTS_MASK);
  // Bit 34 stands for a tag with lazy flags; the tracked constants alone pass through unchanged
  // above.
  tag = TAG | (1ull << 34);
  EXPECT_EXIT(InterpreterLinks::rectifyThreadState(bench.context, &tag), ::testing::ExitedWithCode(1),
              "Function not implemented\\.");
}

TEST_F(BlockLoop, EnteringAPartitionWhileMemoryMapLockIsBusyFirstLeavesTheCurrentOne) {
  Partition old;
  bench.context->currentPartition = &old;
  bench.context->restartRequested = 0;
  // Taken here before the helper thread starts and released by that thread, so enterPartitionFor
  // is certain to find the lock busy.
  acquireStaticLockNoContext(&memoryMapLock);
  bool left = false;
  std::uint8_t restartRequested = 0;
  std::thread holder([&] {
    // Bounded: the holder lets go after a while even when the waiter never left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // The volatile access makes each pass read memory again. Once the pointer is null,
      // restartRequested is sampled while the waiter is still held up by the lock.
      if (*static_cast<Partition* volatile*>(&bench.context->currentPartition) == nullptr) {
        left = true;
        restartRequested = *static_cast<volatile std::uint8_t*>(&bench.context->restartRequested);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    releaseStaticLockNoContext(&memoryMapLock);
  });
  loop()->enterPartitionFor(CODE);
  // left and restartRequested are plain variables; joining first makes the helper's writes visible
  // to the checks below.
  holder.join();
  EXPECT_TRUE(left) << "the waiter gave up its partition before it waited";
  EXPECT_EQ(restartRequested, 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"acquirePartition " + std::to_string(CODE)}));
  EXPECT_TRUE(codeManager.memoryMapLockHeld);
  EXPECT_TRUE(codeManager.codeManagerLockHeld);
  EXPECT_EQ(bench.context->currentPartition, &codeManager.partition);
  EXPECT_FALSE(isStaticLockHeldBy(&memoryMapLock, bench.context));
  EXPECT_FALSE(isStaticLockHeldBy(&codeManagerLock, bench.context));

  // With the lock free the partition is kept until the new one replaces it.
  bench.context->restartRequested = 0;
  loop()->enterPartitionFor(CODE + 4);
  EXPECT_EQ(bench.context->restartRequested, 0u);
}

TEST_F(BlockLoop, TheFirstBlockWithoutInterpretationIsFoundAndServed) {
  code(CODE, {ADVANCE, STOP});
  // A threshold of 0 turns interpretation off for the first block, which is then looked up at CODE
  // itself.
  Scoped<std::uint32_t> noThreshold(&TRANSLATION_THRESHOLD, 0);
  X86CompatibilityTag tag(TAG | X86CompatibilityTag::CODE16);
  BasicBlock* block = GenericSubjectInterpreter::interpretFirstBlock(bench.context, CODE, &tag);
  EXPECT_TRUE(executed.empty());
  EXPECT_EQ(addressOf(block), CODE);
  EXPECT_EQ(tagOf(block), tag.value());
  EXPECT_EQ(events, (std::vector<std::string>{"acquirePartition " + std::to_string(CODE), "serviceInterruptAtBlock"}));
  ASSERT_EQ(blockServices.size(), 1u);
  EXPECT_EQ(blockServices[0].block, block);
  EXPECT_EQ(blockServices[0].code, BLOCK_INTERRUPT_CODE);
  EXPECT_EQ(bench.context->inTranslator, 1u);
}

// An address no partition holds (no code is mapped there) has no block: it is interpreted,
// and the interpreter's fetch raises the fault there. Here the code is readable, and the
// interpreter runs on to the next block, which a partition holds.
TEST_F(BlockLoop, WithoutInterpretationAFirstBlockNoPartitionHoldsIsInterpreted) {
  code(CODE, {ADVANCE, STOP});
  codeManager.unheldFrom = CODE;
  codeManager.unheldTo = CODE + 1;
  Scoped<std::uint32_t> noThreshold(&TRANSLATION_THRESHOLD, 0);
  X86CompatibilityTag tag(TAG | X86CompatibilityTag::CODE16);
  BasicBlock* block = GenericSubjectInterpreter::interpretFirstBlock(bench.context, CODE, &tag);
  // The tag asks for 16-bit code, so the handler must come from table A.
  ASSERT_FALSE(executed.empty());
  EXPECT_EQ(executed[0].block, 'A');
  EXPECT_EQ(addressOf(block), CODE + 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "acquirePartition " + std::to_string(CODE)), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "acquirePartition " + std::to_string(CODE + 1)), 1);
}

TEST_F(BlockLoop, TheFirstBlockIsInterpretedUnderTheGivenTagAndItsResultServed) {
  code(CODE, {ADVANCE, STOP});
  // Cleared so that the comparison below shows that interpretFirstBlock wrote the given tag.
  loop()->entryTag = 0;
  X86CompatibilityTag tag(TAG | X86CompatibilityTag::CODE16);
  BasicBlock* block = GenericSubjectInterpreter::interpretFirstBlock(bench.context, CODE, &tag);
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[0].block, 'A');
  EXPECT_EQ(loop()->entryTag, tag.value());
  EXPECT_EQ(addressOf(block), CODE + 1);
  EXPECT_EQ(tagOf(block), tag.value());
  EXPECT_EQ(events.back(), "serviceInterruptAtBlock");
  ASSERT_EQ(blockServices.size(), 1u);
  EXPECT_EQ(blockServices[0].block, block);
}

TEST_F(BlockLoop, OnlyInterpretingNoReturnFromTheFirstBlockIsExpected) {
  code(CODE, {ADVANCE, STOP});
  // Here the stop still makes the loop return a block, and interpretFirstBlock ends the process
  // with exit code 1 rather than pass it on.
  Scoped<bool> only(&INTERPRET_ONLY, true);
  X86CompatibilityTag tag(TAG);
  EXPECT_EXIT(GenericSubjectInterpreter::interpretFirstBlock(bench.context, CODE, &tag), ::testing::ExitedWithCode(1),
              "Should not reach this point");
}

}  // namespace

}  // namespace blockLoopTest
