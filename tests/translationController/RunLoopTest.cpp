/*
 * Tests the run loop, the cores that translated code and stubs call into, block reset and the
 * setup of generation options. The fixture points the link functions at fakes that append to one
 * shared event list and give answers held in globals. A test sets those answers and the switches,
 * calls the real function, and then compares the order of events, the returned block and the
 * changed fields. The lists, answers and switches are process-wide, so a case must clear or set
 * what it reads, and a test must put back what it changed before its local partitions, blocks and
 * managers go out of scope.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GlueFakes.h"
#include "RunLoopTestSupport.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/TranslationLock.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/TranslationThreshold.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/ThreadStateRectification.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/GenerationOptions.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/RunLoop.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/memory/SubjectCodeBackup.h"
#include "utilities/common/ScopedLink.h"

namespace runLoopTest {

using namespace runlooptest;

namespace {

// What the fakes saw, in order.
struct Event {
  // The fake's name. Most tests compare just the sequence of names and look into the other fields
  // only for the events they care about.
  std::string name;
  // Usually a subject address, but the slot is reused: blockAllSignals stores restartRequested
  // here, and closeWriteWindow the start of its range.
  std::uint32_t address = 0;
  // Holds a compatibility tag for the entry and interpreter events. The release event stores the
  // controller's partition pointer here, closeWriteWindow the end of its range, and
  // checkSubjectCodeBackup the value of checkRuns.
  std::uint64_t tag = 0;
  // Sampled while the fake runs, so a test can check afterwards whether the step happened inside
  // or outside the translation lock.
  bool translationLockHeld = false;
  std::uint8_t inTranslator = 0;
};
std::vector<Event> events;
// The thread whose lock ownership and inTranslator the events sample. While it is null, events
// report the lock as not held and inTranslator as 0.
ThreadContext* current = nullptr;

bool lockHeld() { return current != nullptr && isStaticLockHeldBy(&translationLock, current); }
// Takes its samples at the moment of the call, since the core goes on to change both values. The
// list has no synchronization of its own, so fakes that record must not run on two threads at
// once.
void record(const char* name, std::uint32_t address = 0, std::uint64_t tag = 0) {
  events.push_back({name, address, tag, lockHeld(), current != nullptr ? current->inTranslator : std::uint8_t{0}});
}
std::vector<std::string> eventNames() {
  std::vector<std::string> names;
  for (const Event& event : events) names.push_back(event.name);
  return names;
}

// The fakes' answers.
BasicBlock* (*firstBlockAnswer)(ThreadContext*, SubjectAddress, X86CompatibilityTag*) = nullptr;
// The block the fake interpreter says to go on with. Tests make it a different block from the one
// entered, so the result of a core tells which path it took.
BasicBlock* interpretAnswer = nullptr;
// The execution count reported for whatever address is asked. The count core adds it to the runs
// it derives from the block's own counter.
std::uint32_t cacheCount = 0;
// Copy of the block's state flags as the translator received them, so that a test sees what the
// core did to them before the call.
std::uint8_t stateFlagsAtTranslation = 0;
Partition* controllerPartitionAtTranslation = nullptr;
// Starts at 0xFF, which is neither of the values 0 and 1, so an expected 0 has to come from the
// options present during a translation.
std::uint8_t extraFlagAtTranslation = 0xFF;
int translations = 0;
// The interpreter's forceInterpret as it stood when the fake interpreter was called, before the
// fake cleared it.
std::uint8_t forcedAtInterpretation = 0;

// Records before asking for the answer, because an answer may restart or leave the loop and so not
// return here.
BasicBlock* fakeFirstBlock(ThreadContext* context, SubjectAddress address, X86CompatibilityTag* tag) {
  record("interpretFirstBlock", address, tag->value());
  return firstBlockAnswer(context, address, tag);
}
// Stands in for interpreting one block: checks that both tag fields agree, notes whether uncounted
// interpretation was asked for, and returns the prepared answer without running anything.
BasicBlock* fakeInterpretBlock(X86VoskInterpreter* interpreter, SubjectAddress address) {
  record("interpretBlock", address, interpreter->entryTag);
  EXPECT_EQ(interpreter->runningTag, interpreter->entryTag);
  forcedAtInterpretation = interpreter->forceInterpret;
  // The request is used up by one interpretation. A 1 seen at the next call must therefore have
  // been set again by the core.
  interpreter->forceInterpret = 0;
  return interpretAnswer;
}
std::uint32_t fakeGetCount(SubjectAddress) { return cacheCount; }
// Gives a leaving thread's release a name of its own, so it cannot pass for an ordinary release in
// the expected lists.
void fakeReleaseTurn(ThreadContext*, bool leaving) { record(leaving ? "releaseTurn leaving" : "releaseTurn"); }
void fakeWaitForTurn(ThreadContext*, SubjectExecutionState state) {
  record("waitForTurn", state.address, state.tag.value());
}
// Passes restartRequested in the address slot, which lets the restart test see that the flag is
// cleared before signals are blocked.
void fakeBlockAllSignals() { record("blockAllSignals", current != nullptr ? current->restartRequested : 0); }
void fakeServiceAtEntry(ThreadContext*, SubjectExecutionState state) {
  record("serviceAtEntry", state.address, state.tag.value());
}
void fakeSetRunMask(ThreadContext*, SubjectExecutionState state) {
  record("setRunMask", state.address, state.tag.value());
}
// Clears inTranslator as the last step of a core. Tests that expect 0 after the call rely on this,
// and replacements for this fake have to do the same.
void fakeServiceAtBlock(ThreadContext* context, BasicBlock* block, std::uint32_t) {
  record("serviceAtBlock", block->subjectAddress.get());
  context->inTranslator = 0;
}
// Remembered so that fakeTranslate, which is not handed the controller, can look at the partition
// set in it.
GenController* obtainedController = nullptr;
// Logs and then calls the real function, so the controller's ownership stays genuine while the
// order becomes visible.
GenController* fakeObtain(ThreadContext* context) {
  record("obtain");
  obtainedController = GenController::obtainGenController(context);
  return obtainedController;
}
// Reads the partition before the real release, so the event shows whether the core had cleared it
// by then.
void fakeRelease(GenController* controller, ThreadContext* context) {
  record("release", 0, reinterpret_cast<std::uint64_t>(controller->generation.partition));
  GenController::releaseGenController(controller, context);
}
// The code the fake translators install. A test may set it to execLeaveRunLoop so that running the
// freshly built block ends the loop.
const unsigned int* translatedCode = fakeReturnSelfBlock;
// Gets at the thread's controller by obtaining it and giving it back at once. The caller reads the
// returned object after that release, so use it only while no translation is going on.
GenController* controllerOf(ThreadContext* context) {
  GenController* controller = GenController::obtainGenController(context);
  GenController::releaseGenController(controller, context);
  return controller;
}
// Plays a successful translation by installing a new code pointer. That pointer is what tells
// success from refusal: a translator that returns the block with its pointer unchanged is treated
// as having refused it.
BasicBlock* fakeTranslate(ThreadContext*, BasicBlock* block) {
  record("translateBlock", block->subjectAddress.get());
  stateFlagsAtTranslation = block->stateFlags;
  controllerPartitionAtTranslation = obtainedController != nullptr ? obtainedController->generation.partition : nullptr;
  extraFlagAtTranslation = generationOptions.extraFlag;
  __atomic_add_fetch(&translations, 1, __ATOMIC_RELAXED);
  block->setTargetCodePtr(codeAt(translatedCode));
  return block;
}
// Replaces the trigger stub by translatedCode, so the block's next run enters the built code
// instead of asking for a group block again.
BasicBlock* fakeTranslateGroup(ThreadContext*, BasicBlock* block) {
  record("translateGroupBlock", block->subjectAddress.get());
  block->setTargetCodePtr(codeAt(translatedCode));
  block->executionCounter = TRIGGER_THRESHOLD;  // a built group block counts afresh
  return block;
}

// Installs the fakes and puts the switches a test may change back afterwards.
class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = newContext();
    // The partition the thread runs in: translation needs one.
    context->currentPartition = &threadPartition;
    // Set before any fake can run, since the events sample this thread's lock ownership and
    // inTranslator.
    current = context;
    events.clear();
    translations = 0;
    cacheCount = 0;
    translatedCode = fakeReturnSelfBlock;
    RunLoopLinks::interpretFirstBlock = &fakeFirstBlock;
    RunLoopLinks::interpretBlock = &fakeInterpretBlock;
    RunLoopLinks::getExecutionCount = &fakeGetCount;
    RunLoopLinks::releaseTurn = &fakeReleaseTurn;
    RunLoopLinks::waitForTurnAtSafePoint = &fakeWaitForTurn;
    RunLoopLinks::blockAllSignalsUntilSetRunMask = &fakeBlockAllSignals;
    RunLoopLinks::serviceInterruptAtRunLoopEntry = &fakeServiceAtEntry;
    RunLoopLinks::setRunMask = &fakeSetRunMask;
    // This link sits in TranslationDataLinks, not in RunLoopLinks like the others. A core calls it
    // on its way out, so its event closes the lists expected of the cores.
    TranslationDataLinks::serviceInterruptAtBlock = &fakeServiceAtBlock;
    RunLoopLinks::obtainGenController = &fakeObtain;
    RunLoopLinks::releaseGenController = &fakeRelease;
    RunLoopLinks::translateBlock = &fakeTranslate;
    RunLoopLinks::translateGroupBlock = &fakeTranslateGroup;
  }
  // Clears current before deleting the context, so that nothing can record through a freed thread.
  // Apart from the threshold, the switches go back to fixed values and not to the ones found at
  // the start, so a changed default has to be changed here too.
  void TearDown() override {
    current = nullptr;
    delete context;
    INTERPRET_ONLY = false;
    translationSuspended = false;
    TRANSLATION_THRESHOLD = savedTranslationThreshold;
    TRACE_BLOCKS = false;
    LOWER_TRANSLATION_THRESHOLD = 0;
    GROUP_BLOCK = true;
    // With -1 group blocks may be built, whereas 0 means none are left, as the re-arm and trigger
    // tests show.
    GROUP_BLOCKS_MAX_NO = -1;
    GROUP_BLOCK_TRIGGER_POLICY = 2;
    swapMode = SWAP_MODE_NATURAL;
  }

  ThreadContext* context = nullptr;
  // A member and not a local of SetUp, because the context keeps its address for the whole test
  // and is deleted in TearDown, before the members are destroyed.
  Partition threadPartition;
  ServicesGuard services;
  // Initialized when the fixture is constructed, before SetUp and the test body run, so it holds
  // the value from before the test.
  std::uint32_t savedTranslationThreshold = TRANSLATION_THRESHOLD;
};

// ------------------------------------------------------------------ enterRunLoop

BasicBlock* leaveBlock = nullptr;

// Ends the loop at its first block: the tests let leaveBlock be a block at address 0, whose code
// leaves the run loop.
BasicBlock* answerLeaveBlock(ThreadContext*, SubjectAddress, X86CompatibilityTag*) { return leaveBlock; }

// Checks one plain pass through the loop. The six entry steps must come in this order, and the
// steps that take a state must get the address and tag stored in the restart record.
TEST_F(RunLoopTest, TheBlockAtAddressZeroLeavesTheLoopWithOne) {
  BasicBlock atZero(0u);
  leaveBlock = &atZero;
  // An assertion that stops the test, because entering the loop with a block that does not leave
  // could run on without end.
  ASSERT_EQ(atZero.getTargetCodePtr(), codeAt(execLeaveRunLoop));
  firstBlockAnswer = &answerLeaveBlock;
  // The loop takes its start state from the record. Neither value is a default of the event
  // fields, so an event that failed to pass the state on would show up.
  context->restartRecord.restartAddress = 0x8048000u;
  context->restartRecord.restartTag = X86CompatibilityTag(0x80u);

  EXPECT_EQ(enterRunLoop(&context->restartRecord, context), 1);

  EXPECT_EQ(eventNames(), (std::vector<std::string>{"releaseTurn", "waitForTurn", "blockAllSignals", "serviceAtEntry",
                                                    "setRunMask", "interpretFirstBlock"}));
  for (const Event& event : events) {
    // These two events carry no state: releaseTurn leaves the defaults, and blockAllSignals holds
    // restartRequested in the address slot.
    if (event.name != "releaseTurn" && event.name != "blockAllSignals") {
      EXPECT_EQ(event.address, 0x8048000u) << event.name;
      EXPECT_EQ(event.tag, 0x80u) << event.name;
    }
  }
}

// Starts at a value the test does not accept, so the final check for 0 proves that the second
// entry was reached.
std::uint8_t stopFlagAtSecondEntry = 0xFF;
int firstBlockCalls = 0;

// On the first call sets the stop flag and the restart request and restarts at another state, from
// which control does not come back here. On the second call notes whether the stop flag was reset
// and lets the loop end.
BasicBlock* restartOnce(ThreadContext* context, SubjectAddress, X86CompatibilityTag*) {
  if (++firstBlockCalls == 1) {
    context->interpreter->stopFlag = 1;
    context->restartRequested = 1;
    restartRunLoop(&context->restartRecord, SubjectExecutionState(X86CompatibilityTag(0x21u), 0x9000u), context);
  }
  stopFlagAtSecondEntry = context->interpreter->stopFlag;
  return leaveBlock;
}

// A restart must repeat the whole entry sequence, not just pick a new block. The record starts at
// 0x1000 with tag 0x80, the restart names 0x9000 with tag 0x21, and the second round has to carry
// the new pair.
TEST_F(RunLoopTest, ARestartRunsTheEntryStepsAgainAtTheNewState) {
  BasicBlock atZero(0u);
  leaveBlock = &atZero;
  firstBlockAnswer = &restartOnce;
  firstBlockCalls = 0;
  context->restartRecord.restartAddress = 0x1000u;
  context->restartRecord.restartTag = X86CompatibilityTag(0x80u);

  EXPECT_EQ(enterRunLoop(&context->restartRecord, context), 1);

  std::vector<std::string> round = {"releaseTurn",    "waitForTurn", "blockAllSignals",
                                    "serviceAtEntry", "setRunMask",  "interpretFirstBlock"};
  std::vector<std::string> expected = round;
  // One round for the first entry and an identical one for the restart, twelve events in all.
  expected.insert(expected.end(), round.begin(), round.end());
  // Stops the test on a mismatch, as the loop below indexes the events on the strength of this
  // length.
  ASSERT_EQ(eventNames(), expected);
  // Starts at index 6, the first event of the second round.
  for (std::size_t i = round.size(); i < events.size(); ++i) {
    if (events[i].name == "releaseTurn") continue;
    if (events[i].name == "blockAllSignals") {
      EXPECT_EQ(events[i].address, 0u) << "restartRequested is cleared before";
      continue;
    }
    EXPECT_EQ(events[i].address, 0x9000u) << events[i].name;
    EXPECT_EQ(events[i].tag, 0x21u) << events[i].name;
  }
  EXPECT_EQ(stopFlagAtSecondEntry, 0) << "the interpreter's stop state is reset";
  EXPECT_EQ(context->restartRequested, 0);
}

// ----------------------------------------------------------------------- runLoop

TEST_F(RunLoopTest, AReturnedBlockRunsOnIsReArmedOrIsSentToTheTrigger) {
  // What checkReturnedBlock may do. RUNS_ON changes neither counter nor code, REARMED sets the
  // counter back to TRIGGER_THRESHOLD and keeps the code, and TRIGGERED installs the trigger stub
  // and leaves the counter alone.
  enum Outcome { RUNS_ON, REARMED, TRIGGERED };
  struct Case {
    const char* name;
    // The block is exhausted at 0 or below: the row with 1 runs on, while the one with -3 is
    // triggered just as a 0 would be.
    std::int32_t counter;
    bool groupBlock;
    std::uint8_t flags;
    // Decides which kind of block may trigger. In these rows policy 2 leaves group members alone
    // but takes group block code, and policy 0 does the reverse.
    std::int32_t policy;
    // How many group blocks may still be built. At 0 a candidate is re-armed, so it counts down
    // afresh instead of entering a trigger that could build nothing.
    std::int32_t maxNumber;
    Outcome outcome;
  };
  const std::uint8_t candidate = BasicBlock::GROUP_CANDIDATE;
  // Rows are read against an exhausted plain candidate with group blocks on. The first five each
  // have one reason to run on, and the last differs from a triggering row only in its maximum of
  // 0.
  const Case cases[] = {
      {"counter above 0", 1, true, candidate, 2, -1, RUNS_ON},
      {"group blocks off", 0, false, candidate, 2, -1, RUNS_ON},
      {"not a candidate", 0, true, 0, 2, -1, RUNS_ON},
      {"member, policy 2", 0, true, candidate | BasicBlock::GROUP_MEMBER, 2, -1, RUNS_ON},
      {"group code, policy 0", 0, true, candidate | BasicBlock::GROUP_BLOCK_CODE, 0, -1, RUNS_ON},
      {"group code, policy 2", 0, true, candidate | BasicBlock::GROUP_BLOCK_CODE, 2, -1, TRIGGERED},
      {"member, policy 0", 0, true, candidate | BasicBlock::GROUP_MEMBER, 0, -1, TRIGGERED},
      {"negative counter", -3, true, candidate, 2, 5, TRIGGERED},
      {"no group blocks left", 0, true, candidate, 2, 0, REARMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GROUP_BLOCK = c.groupBlock;
    GROUP_BLOCK_TRIGGER_POLICY = c.policy;
    GROUP_BLOCKS_MAX_NO = c.maxNumber;
    BasicBlock block(codeAt(fakeReturnSelfBlock));
    block.executionCounter = c.counter;
    block.flags = c.flags;

    checkReturnedBlock(&block);

    // In the row with counter -3 the counter must still be -3 and the code be the trigger stub. In
    // the row with maximum 0 the counter goes from 0 to TRIGGER_THRESHOLD and the code stays.
    EXPECT_EQ(block.executionCounter.get(), c.outcome == REARMED ? TRIGGER_THRESHOLD : c.counter);
    EXPECT_EQ(block.getTargetCodePtr(), codeAt(c.outcome == TRIGGERED ? execGroupBlockTrigger : fakeReturnSelfBlock));
  }
}

BasicBlock* hotBlock = nullptr;

// Starts the loop at the hot block, which then gets from its own code to the trigger stub without
// another lookup through this fake.
BasicBlock* answerHotBlock(ThreadContext*, SubjectAddress, X86CompatibilityTag*) { return hotBlock; }

// Runs the whole path from counting to building. The counter starts at 1, so the block has to run
// once before the loop finds it exhausted and installs the trigger stub, and the next run enters
// the trigger core.
TEST_F(RunLoopTest, AnExhaustedCandidateEntersTheTriggerStubOnItsNextRun) {
  BasicBlock hot(codeAt(fakeCountingBlock));
  hot.executionCounter = 1;
  hot.flags = BasicBlock::GROUP_CANDIDATE;
  hotBlock = &hot;
  firstBlockAnswer = &answerHotBlock;
  translatedCode = execLeaveRunLoop;  // the "group block" ends the test

  EXPECT_EQ(enterRunLoop(&context->restartRecord, context), 1);

  std::vector<std::string> names = eventNames();
  // Guards the iterator arithmetic below, which would step before the beginning of a shorter list.
  // The entry steps come ahead of these six events and are not checked here.
  ASSERT_GE(names.size(), 6u);
  std::vector<std::string> tail(names.end() - 6, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"releaseTurn", "obtain", "translateGroupBlock", "release", "waitForTurn",
                                            "serviceAtBlock"}));
}

// ----------------------------------------------------------- execCountBlockcore

TEST_F(RunLoopTest, TheCountCoreInterpretsOrTranslates) {
  // While this flag is set the core weighs the counts against the threshold. The row "counting
  // over" lacks it and translates with both counts at 0.
  constexpr std::uint8_t COUNTED = BasicBlock::COUNTED_BY_INTERPRETER;
  struct Case {
    const char* name;
    std::uint8_t stateFlags;
    std::uint32_t threshold;
    // Suspension wins over everything that speaks for translation, including a threshold of 0 and
    // a block whose counting is over.
    bool suspended;
    bool traceBlocks;
    // Takes the place of the normal threshold only while blocks are traced: counts 1 and 2 make 3,
    // which is enough with tracing on and not enough with it off.
    std::int32_t lowerThreshold;
    bool interpretOnly;
    std::int32_t executedByCounter;  // TRIGGER_THRESHOLD - executionCounter
    std::uint32_t cacheCount;
    bool translates;
    // Whether the core clears the counting flag before calling the translator. It does so when the
    // counts reach a threshold, but not at threshold 0, where the flag is still set during the
    // translation.
    bool resetsCounting;
  };
  // The two counts are added and compared with the threshold: 4 + 6 reaches 10 and translates, 4 +
  // 5 is 9 and interprets. The sum is unsigned, so -5 + 1 becomes 0xFFFFFFFC, far above 10; a
  // signed comparison would see -4 and interpret.
  const Case cases[] = {
      {"counting over", 0, 10, false, false, 0, false, 0, 0, true, false},
      {"threshold 0", COUNTED, 0, false, false, 0, false, 0, 0, true, false},
      {"threshold reached", COUNTED, 10, false, false, 0, false, 4, 6, true, true},
      {"below the threshold", COUNTED, 10, false, false, 0, false, 4, 5, false, false},
      {"suspended", 0, 10, true, false, 0, false, 100, 100, false, false},
      {"suspended at threshold 0", COUNTED, 0, true, false, 0, false, 100, 100, false, false},
      {"trace, lower threshold reached", COUNTED, 10, false, true, 3, false, 1, 2, true, true},
      {"trace, below the lower threshold", COUNTED, 10, false, true, 3, false, 1, 1, false, false},
      {"lower threshold without trace", COUNTED, 10, false, false, 3, false, 1, 2, false, false},
      {"interpret only", 0, 0, false, false, 0, true, 0, 0, false, false},
      {"interpret only at the threshold", COUNTED, 10, false, false, 0, true, 50, 50, false, false},
      {"executed counts as u32", COUNTED, 10, false, false, 0, false, -5, 1, true, true},
      {"not translatable at the threshold", COUNTED | BasicBlock::NOT_TRANSLATABLE, 10, false, false, 0, false, 50, 50,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture clears the list once per test, so each case has to start its own.
    events.clear();
    TRANSLATION_THRESHOLD = c.threshold;
    translationSuspended = c.suspended;
    TRACE_BLOCKS = c.traceBlocks;
    LOWER_TRANSLATION_THRESHOLD = c.lowerThreshold;
    INTERPRET_ONLY = c.interpretOnly;
    cacheCount = c.cacheCount;
    BasicBlock block(0x4000u);
    block.stateFlags = c.stateFlags;
    // The counter runs downwards from TRIGGER_THRESHOLD, so lowering it by 4 stands for 4 runs,
    // and the row with -5 puts it 5 above its start.
    block.executionCounter = TRIGGER_THRESHOLD - c.executedByCounter;
    block.compatibilityTag = X86CompatibilityTag(0x44u);
    BasicBlock next(codeAt(fakeReturnSelfBlock));
    interpretAnswer = &next;
    // The previous case left through the service fake, but the value is set here so that a 1 seen
    // in the interpreter can only come from this call.
    context->inTranslator = 0;

    BasicBlock* result = execCountBlockcore(&block, context);

    // Has to stop the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "serviceAtBlock");
    EXPECT_EQ(context->inTranslator, 0);
    if (c.translates) {
      EXPECT_EQ(result, &block);
      EXPECT_EQ(eventNames(), (std::vector<std::string>{"releaseTurn", "obtain", "translateBlock", "release",
                                                        "waitForTurn", "serviceAtBlock"}));
      // The flag is gone at translation if the core reset it or if it was not there to begin with.
      // In the row for threshold 0 both sides are false, which proves the flag was left in place.
      EXPECT_EQ((stateFlagsAtTranslation & COUNTED) == 0, c.resetsCounting || (c.stateFlags & COUNTED) == 0);
    } else {
      EXPECT_EQ(result, &next);
      EXPECT_EQ(eventNames(), (std::vector<std::string>{"interpretBlock", "serviceAtBlock"}));
      EXPECT_EQ(events[0].address, 0x4000u);
      EXPECT_EQ(events[0].tag, 0x44u) << "both tag fields hold the block's tag";
      EXPECT_EQ(events[0].inTranslator, 1) << "the core sets inTranslator first";
      EXPECT_EQ(forcedAtInterpretation, (c.stateFlags & BasicBlock::NOT_TRANSLATABLE) != 0 && !c.interpretOnly ? 1 : 0)
          << "only a block the translator does not take is interpreted uncounted";
      // Choosing interpretation must not change the block's state, or a later entry would decide
      // on different grounds.
      EXPECT_EQ(block.stateFlags, c.stateFlags);
    }
  }
}

// A block the translator leaves alone runs in the interpreter and is not offered to it
// again, also at threshold 0, until the block is reset.
TEST_F(RunLoopTest, ABlockTheTranslatorLeavesIsInterpretedAndNotOfferedAgain) {
  // At threshold 0 the core would offer the block at every entry, so only the flag set after the
  // refusal can keep the second call from translating.
  TRANSLATION_THRESHOLD = 0;
  // Refuses the block by returning it with its code pointer untouched. The core then marks it
  // NOT_TRANSLATABLE.
  RunLoopLinks::translateBlock = [](ThreadContext*, BasicBlock* block) {
    record("translateBlock", block->subjectAddress.get());
    return block;
  };
  BasicBlock block(0x4000u);
  BasicBlock next(codeAt(fakeReturnSelfBlock));
  interpretAnswer = &next;
  // The first entry offers the block, is refused, and still has to make progress: it interprets
  // within the same call, after the lock is released and the turn is back.
  EXPECT_EQ(execCountBlockcore(&block, context), &next);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"releaseTurn", "obtain", "translateBlock", "release",
                                                    "waitForTurn", "interpretBlock", "serviceAtBlock"}));
  EXPECT_NE(block.stateFlags & BasicBlock::NOT_TRANSLATABLE, 0);
  EXPECT_EQ(forcedAtInterpretation, 1) << "a block at its threshold would stop before its first instruction";
  events.clear();
  // Cleared between the calls so that the second check shows the core asking again by itself.
  forcedAtInterpretation = 0;
  EXPECT_EQ(execCountBlockcore(&block, context), &next);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"interpretBlock", "serviceAtBlock"}));
  EXPECT_EQ(forcedAtInterpretation, 1);
  // A reset withdraws the mark, so the block may be offered to the translator again.
  resetBlock(&block);
  EXPECT_EQ(block.stateFlags & BasicBlock::NOT_TRANSLATABLE, 0);
}

// A code manager that answers one partition for every address.
class OnePartitionManager : public CodeManager {
 public:
  // Every address lies in a partition, unless unmapped; acquiring one answers `answer`.
  Partition* findPartition(std::uint32_t) override { return unmapped ? nullptr : &known; }
  // Answers null when a case wants the acquisition to fail, and fails the test if the core gets
  // here for an address that findPartition did not know.
  Partition* acquirePartition(ThreadContext*, std::uint32_t) override {
    EXPECT_FALSE(unmapped) << "an address in no partition is never acquired";
    return answer;
  }
  void forEachPartition(PartitionFunctor&) override {}
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  // Set apart from known so that finding and acquiring can fail independently: the row "no
  // partition" finds one but acquires none, and the row "no code mapped there" stops at the
  // search.
  Partition* answer = nullptr;
  bool unmapped = false;
  Partition known;
};

// The partition-switch core interprets a crossing it does not link; a linked crossing
// continues in the entry guard's target block, in the target partition.
TEST_F(RunLoopTest, ThePartitionSwitchCoreInterpretsOrFollowsTheLink) {
  // Marks a crossing that is still being counted. Such a crossing is interpreted when it has no
  // link and either its count is too low or the code manager's lock is taken.
  constexpr std::uint8_t COUNTED = BasicBlock::COUNTED_BY_INTERPRETER;
  Partition target(0x4000u, 0x4FFFu);
  BasicBlock targetBlock(0x4000u);
  // The entry side of the crossing. A linked exit guard points here, and following the link must
  // yield this guard's target block and make its partition current.
  EntryBorderGuardBlock entry(0x4000u);
  entry.partition = &target;
  entry.targetBlock = &targetBlock;
  struct Case {
    const char* name;
    std::uint8_t stateFlags;
    std::uint32_t threshold;
    std::uint32_t cacheCount;
    bool linked;
    bool lockBusy;
    bool partitionFound;
    bool volatileOnly;
    bool followsLink;
    // Last in the struct, so rows that leave it out get false from aggregate initialization.
    bool unmapped;
  };
  // An existing link decides before the counts do: "linked while counting" has 5 of 10 runs and
  // still follows it. The link is not enough when the partition cannot be acquired or when a
  // volatile one is to be interpreted only.
  const Case cases[] = {
      {"counting below the threshold", COUNTED, 10, 5, false, false, true, false, false},
      {"busy lock while counting", COUNTED, 10, 50, false, true, true, false, false},
      {"no partition", 0, 10, 0, true, false, false, false, false},
      {"no code mapped there", 0, 10, 0, false, false, false, false, false, true},
      {"volatile partition, interpreter only", 0, 10, 0, true, false, true, true, false},
      {"linked", 0, 10, 0, true, false, true, false, true},
      {"linked while counting", COUNTED, 10, 5, true, false, true, false, true},
  };
  OnePartitionManager manager;
  // Points to a local below, so the old manager must be back before this function ends. The loop
  // uses only non-fatal checks, which lets control reach the lines that restore it.
  CodeManager* savedManager = theCodeManager;
  theCodeManager = &manager;
  const bool savedVolatileOnly = VOLATILE_INTERPRETER_ONLY_SW;
  const bool savedAlwaysVolatile = FORCE_PARTITIONS_ALWAYS_VOLATILE_SW;
  // Another owner for the lock. Its thread id differs from the context's, so the core sees the
  // lock as held by somebody else.
  BaseThreadContext other;
  other.threadId = context->threadId + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    TRANSLATION_THRESHOLD = c.threshold;
    cacheCount = c.cacheCount;
    manager.answer = c.partitionFound ? &target : nullptr;
    manager.unmapped = c.unmapped;
    VOLATILE_INTERPRETER_ONLY_SW = c.volatileOnly;
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.volatileOnly;
    // The core receives the block embedded in the guard, not the guard, yet its result depends on
    // the link and partition stored around that block.
    ExitBorderGuardBlock exitGuard(0x4000u);
    exitGuard.block.stateFlags = c.stateFlags;
    exitGuard.block.compatibilityTag = X86CompatibilityTag(0x44u);
    if (c.linked) {
      exitGuard.guardLink = &entry;
      exitGuard.targetPartition = &target;
    }
    BasicBlock next(codeAt(fakeReturnSelfBlock));
    interpretAnswer = &next;
    // Starts without a partition, so finding the target there afterwards proves that following the
    // link set it.
    context->currentPartition = nullptr;
    // Taken on behalf of the other thread, although the same operating system thread runs on. A
    // core that waited for the lock would hang here, so the busy row also shows that it gives up
    // at once and interprets.
    if (c.lockBusy) acquireStaticLock(&codeManagerLock, &other);

    BasicBlock* result = execPartitionSwitchcore(&exitGuard.block, context);

    // Released under the same identity that took it, before the check that the core left nothing
    // locked.
    if (c.lockBusy) releaseStaticLock(&codeManagerLock, &other);
    EXPECT_EQ(codeManagerLock, 0u) << "the core leaves the lock free";
    EXPECT_EQ(events.back().name, "serviceAtBlock");
    if (c.followsLink) {
      EXPECT_EQ(result, &targetBlock);
      EXPECT_EQ(context->currentPartition, &target);
    } else {
      EXPECT_EQ(result, &next);
      EXPECT_EQ(events[0].name, "interpretBlock");
      EXPECT_EQ(events[0].tag, 0x44u) << "both tag fields hold the block's tag";
      // Interpreting a crossing neither makes a link nor drops one that exists, so a later entry
      // may still follow it.
      EXPECT_EQ(exitGuard.guardLink.get(), c.linked ? &entry : nullptr);
    }
  }
  VOLATILE_INTERPRETER_ONLY_SW = savedVolatileOnly;
  FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = savedAlwaysVolatile;
  theCodeManager = savedManager;
}

// ---------------------------------------------------------------- self-check cores

// A code manager whose window closing moves the partition's generation on, as closing a
// real window does, and records the range it was asked to close.
class WindowClosingManager : public OnePartitionManager {
 public:
  // Advances the generation by one and empties the window. The core under test therefore sees a
  // generation that differs from the one it had before closing.
  void closeWriteWindow(ThreadContext*, BasicBlock*, std::uint32_t start, std::uint32_t end) override {
    record("closeWriteWindow", start, end);
    partition->protectionGeneration += 1;
    partition->windowStart = Partition::EMPTY_WINDOW_START;
    partition->windowEnd = Partition::EMPTY_WINDOW_END;
  }
  // The partition whose window gets closed. It must be set for each case, since closeWriteWindow
  // dereferences it without a check.
  Partition* partition = nullptr;
};

bool savedCodeAnswer = true;
Partition* checkedPartition = nullptr;
bool generationMovesDuringCheck = false;
// Plays the comparison of the code with its saved copy. It notes checkRuns on entry to show that
// the core counted first, and can move the generation by 2 to play a change made while the
// comparison was under way.
bool fakeCheckBackup(BasicBlock* block, SubjectCodeBackupHead*) {
  record("checkSubjectCodeBackup", block->subjectAddress.get(), checkedPartition->checkRuns);
  if (generationMovesDuringCheck) checkedPartition->protectionGeneration += 2;
  return savedCodeAnswer;
}

// Runs the ordinary self-check and the one after a write over the same starting states. They share
// budget and revision handling but differ in two ways: only the ordinary check puts a comparison
// off by interpreting, and only it returns an unchanged block because the generation moved.
TEST_F(RunLoopTest, TheSelfCheckCoresChargeTheBudgetCompareAndResetChangedBlocks) {
  enum Variant { CHECK, AFTER_WRITE };
  struct Expected {
    // Whether the code was compared with its copy, whether the write window was closed, and
    // whether the block was sent to the interpreter instead.
    bool compared, closed, interpreted;
    // True when the core returns the block and false when it returns null. Null comes back after a
    // comparison that found the code unchanged, unless the ordinary check saw the generation move.
    bool returnsBlock;
    std::uint32_t revision;  // 7 unchanged, 9 the generation before the check
    // The partition's cost after the call: unchanged without a window, raised by the record's
    // charge within the budget, and 0 once the budget is spent.
    std::uint32_t cost;
  };
  struct Case {
    const char* name;
    bool inWindow;
    std::uint32_t cost, budget;
    bool unchanged, generationMoves;
    Expected check, afterWrite;
  };
  // The record charges 3 to a partition whose window is met. 5 + 3 is 8, within the budget of 10.
  // 8 + 3 is 11, so the window is closed and the cost restarts at 0. 0xFFFFFFFE + 3 wraps to 1 and
  // counts as within the budget. Without a window the cost stays 5.
  const Case cases[] = {
      {"no window met, code unchanged", false, 5, 10, true, false,
       {true, false, false, false, 9, 5}, {true, false, false, false, 9, 5}},
      {"no window met, generation moves during the check", false, 5, 10, true, true,
       {true, false, false, true, 9, 5}, {true, false, false, false, 9, 5}},
      {"window met within the budget", true, 5, 10, true, false,
       {false, false, true, true, 7, 8}, {true, false, false, false, 7, 8}},
      {"window met, the budget spent", true, 8, 10, true, false,
       {true, true, false, true, 9, 0}, {true, true, false, false, 9, 0}},
      {"the cost wraps around unsigned", true, 0xFFFFFFFEu, 10, true, false,
       {false, false, true, true, 7, 1}, {true, false, false, false, 7, 1}},
      {"code changed", false, 5, 10, false, false,
       {true, false, false, true, 7, 5}, {true, false, false, true, 7, 5}},
  };
  WindowClosingManager manager;
  CodeManager* savedManager = theCodeManager;
  theCodeManager = &manager;
  ScopedLink<decltype(RunLoopLinks::checkSubjectCodeBackup)> check(RunLoopLinks::checkSubjectCodeBackup,
                                                                   &fakeCheckBackup);
  for (const Case& c : cases) {
    for (const Variant variant : {CHECK, AFTER_WRITE}) {
      SCOPED_TRACE(testing::Message() << c.name << (variant == CHECK ? ", selfCheckBlock" : ", after a write"));
      const Expected& e = variant == CHECK ? c.check : c.afterWrite;
      // Built anew for both variants, because a check changes its generation, window, cost and
      // counters.
      Partition partition(0x4000u, 0x4FFFu);
      // Differs from the 7 stored in the record, so the revision shows whether it was brought up
      // to date. When the window is closed the generation becomes 10, yet 9 is stored: the value
      // is taken before the closing and the comparison.
      partition.protectionGeneration = 9;
      if (c.inWindow) {
        // Covers the record's range from 0x4010 to 0x4030, which is what makes the check meet the
        // window.
        partition.windowStart = 0x4000u;
        partition.windowEnd = 0x5000u;
      }
      partition.checkCost = c.cost;
      partition.checkBudget = c.budget;
      manager.partition = &partition;
      checkedPartition = &partition;
      context->currentPartition = &partition;
      context->interpreter->forceInterpret = 0;
      savedCodeAnswer = c.unchanged;
      generationMovesDuringCheck = c.generationMoves;
      // A charge of 3, revision 7 and the range 0x4010 to 0x4030. The range must come back
      // unchanged in the event for closing the window.
      SubjectCodeBackupHead head{3, 7, 0x4010u, 0x4030u, 0};
      BasicBlock block(0x4010u);
      // Anything but the count trampoline, so that a reset of the block can be told from the code
      // pointer.
      block.setTargetCodePtr(codeAt(fakeReturnSelfBlock));
      block.flags = 0;
      events.clear();

      BasicBlock* result = variant == CHECK ? selfCheckBlock(context, &block, &head)
                                            : selfCheckBlockAfterWrite(context, &block, &head);

      EXPECT_EQ(result, e.returnsBlock ? &block : nullptr);
      EXPECT_EQ(head.revision, e.revision);
      EXPECT_EQ(partition.checkCost, e.cost);
      // Built in the order the core has to keep: the window is closed before the code is compared,
      // and the interrupt service comes last on every path.
      std::vector<std::string> expectedEvents;
      if (e.closed) expectedEvents.push_back("closeWriteWindow");
      if (e.compared) expectedEvents.push_back("checkSubjectCodeBackup");
      expectedEvents.push_back("serviceAtBlock");
      EXPECT_EQ(eventNames(), expectedEvents);
      if (e.closed) {
        EXPECT_EQ(events[0].address, 0x4010u);
        EXPECT_EQ(events[0].tag, 0x4030u) << "the record's range is closed";
      }
      if (e.compared) {
        // The comparison is the second event when the window was closed first. The count seen
        // there is already 2, against 1 for a partition that had no comparison.
        EXPECT_EQ(events[e.closed ? 1 : 0].tag, 2u) << "checkRuns counts before the comparison";
      }
      EXPECT_EQ(partition.checkRuns, e.compared ? 2u : 1u);
      // Counts the checks that were put off because the budget still allowed it. Each of those
      // also asks for uncounted interpretation of the block.
      EXPECT_EQ(partition.budgetedChecks, e.interpreted ? 1u : 0u);
      EXPECT_EQ(context->interpreter->forceInterpret, e.interpreted ? 1 : 0);
      // Holds in both directions: changed code has to lose its translation, and unchanged code
      // must keep it.
      EXPECT_EQ(block.getTargetCodePtr() == codeAt(currentCountTrampoline()), !c.unchanged)
          << "a changed block goes back to the count trampoline";
      EXPECT_EQ(translationLock, 0u);
      // The partition is destroyed at the end of this round, so the context must not go on
      // pointing to it.
      context->currentPartition = nullptr;
    }
  }
  // Put back to its initial value, since the last rows need not leave it false.
  generationMovesDuringCheck = false;
  theCodeManager = savedManager;
}

// An instruction that only stops the interpreter, first in a block the translator does not
// take, ends the run with its address.
TEST_F(RunLoopTest, AStopOnlyInstructionTheTranslatorRefusesIsAnInternalError) {
  // The mark keeps the core from trying a translation, so only the interpreter could move this
  // block forward.
  BasicBlock block(0x4010u);
  block.stateFlags = BasicBlock::NOT_TRANSLATABLE;
  // Returning the block that was entered means the interpreter stopped before its first
  // instruction. Going on from there would repeat the same step without end.
  interpretAnswer = &block;
  RunLoopLinks::interpretBlock = [](X86VoskInterpreter* interpreter, SubjectAddress) {
    interpreter->status = GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION;
    return interpretAnswer;
  };
  // Runs the call in a child process, so the exit does not end the test program and the checks
  // below still run here.
  EXPECT_EXIT(execCountBlockcore(&block, context), ::testing::ExitedWithCode(1),
              "The instruction at 0x00004010 can be neither interpreted nor translated");
  // The same stop status with another block as the answer means that some instructions were done.
  // The core must then return that block and not treat the stop as an error.
  BasicBlock later(0x4014u);
  interpretAnswer = &later;
  EXPECT_EQ(execCountBlockcore(&block, context), &later) << "a stop further on goes on from there";
}

// The core ends the process with status 1 and a message instead of returning. The exit is observed
// in a child process.
TEST_F(RunLoopTest, TheCacheFlushBlockIsAnInternalError) {
  BasicBlock block(0x4000u);
  EXPECT_EXIT(execCacheFlushcore(&block, context), ::testing::ExitedWithCode(1), "Not yet supported on this platform");
}

TEST_F(RunLoopTest, ATranslationKeepsItsOrderUnderTheLockAndTheController) {
  // A partition of its own, so that the address seen in the controller identifies it as the one
  // taken from the thread.
  Partition partition;
  context->currentPartition = &partition;
  BasicBlock block(0x5000u);
  // Without the counting flag the core translates on this first call, whatever the counts say.
  block.stateFlags = 0;

  execCountBlockcore(&block, context);

  // Has to stop the test on a mismatch, because the checks below address the events by position.
  ASSERT_EQ(eventNames(), (std::vector<std::string>{"releaseTurn", "obtain", "translateBlock", "release", "waitForTurn",
                                                    "serviceAtBlock"}));
  EXPECT_FALSE(events[0].translationLockHeld) << "the turn is given up before waiting for the lock";
  EXPECT_TRUE(events[1].translationLockHeld);
  EXPECT_TRUE(events[2].translationLockHeld);
  EXPECT_TRUE(events[3].translationLockHeld);
  EXPECT_EQ(events[3].tag, 0u) << "the controller's partition is cleared before the release";
  EXPECT_FALSE(events[4].translationLockHeld) << "the turn is awaited after the lock";
  EXPECT_EQ(events[4].address, 0x5000u);
  EXPECT_EQ(extraFlagAtTranslation, 0);
  EXPECT_EQ(controllerPartitionAtTranslation, &partition) << "the controller translates in the thread's partition";
  // Asks for the controller once more after the core is done: its partition must be gone, or the
  // controller would keep pointing at one that may not live as long.
  EXPECT_EQ(controllerOf(context)->generation.partition, nullptr);
  context->currentPartition = nullptr;
}

// Another thread may translate the block while this one waits for the lock. The core therefore
// looks at the code pointer again once it holds the lock, and on a change returns the block
// without obtaining a controller.
TEST_F(RunLoopTest, AChangedCodePointerUnderTheLockMeansNoTranslation) {
  BasicBlock block(0x6000u);
  block.stateFlags = 0;
  block.setTargetCodePtr(codeAt(fakeReturnSelfBlock));  // translated meanwhile

  EXPECT_EQ(execCountBlockcore(&block, context), &block);

  EXPECT_EQ(eventNames(), (std::vector<std::string>{"releaseTurn", "waitForTurn", "serviceAtBlock"}));
}

// Lets two threads enter the same block together. Both must get the block back, but the repeated
// look at the code pointer under the lock has to keep the second from translating it again.
TEST_F(RunLoopTest, TwoThreadsEnteringOneUntranslatedBlockTranslateItOnce) {
  // Also keeps the shared state out of play: the links below are replaced by ones that do not
  // record.
  current = nullptr;  // the fakes are called from two threads
  // Yields between counting the translation and publishing the code, which widens the window in
  // which the other thread could start a second one.
  RunLoopLinks::translateBlock = [](ThreadContext*, BasicBlock* block) {
    __atomic_add_fetch(&translations, 1, __ATOMIC_RELAXED);
    std::this_thread::yield();
    block->setTargetCodePtr(codeAt(fakeReturnSelfBlock));
    return block;
  };
  // The real functions are linked directly, because the fakes would append to the event list and
  // write obtainedController from both threads.
  RunLoopLinks::obtainGenController = &GenController::obtainGenController;
  RunLoopLinks::releaseGenController = &GenController::releaseGenController;
  RunLoopLinks::releaseTurn = [](ThreadContext*, bool) {};
  RunLoopLinks::waitForTurnAtSafePoint = [](ThreadContext*, SubjectExecutionState) {};
  // Must still clear inTranslator, as the recording fake does.
  TranslationDataLinks::serviceInterruptAtBlock = [](ThreadContext* thread, BasicBlock*, std::uint32_t) {
    thread->inTranslator = 0;
  };
  BasicBlock block(0x7000u);
  block.stateFlags = 0;
  ThreadContext* second = newContext();
  second->currentPartition = &threadPartition;
  volatile bool go = false;
  // Body of both threads. Either may be the one that translates, so both are held to the same
  // result.
  auto enter = [&](ThreadContext* thread) {
    while (!go) std::this_thread::yield();
    EXPECT_EQ(execCountBlockcore(&block, thread), &block);
  };
  std::thread one(enter, context);
  std::thread two(enter, second);
  go = true;
  one.join();
  two.join();
  // Deleted only after both threads are joined. The first context belongs to the fixture and is
  // deleted in TearDown.
  delete second;

  EXPECT_EQ(translations, 1);
}

// ------------------------------------------------------ execGroupBlockTriggercore

TEST_F(RunLoopTest, TheTriggerCoreBuildsResetsOrLeavesTheBlock) {
  struct Case {
    const char* name;
    std::int32_t maxNumber;
    // False plays a thread that finds the stub already replaced: the code pointer it sees under
    // the lock is no longer the trigger's.
    bool codeIsTrigger;
    std::vector<std::string> events;
  };
  // Only the first row builds. The others still give up and await their turn but obtain no
  // controller: one finds other code in the block, and the other resets it because no more group
  // blocks may be built.
  const Case cases[] = {
      {"builds",
       -1,
       true,
       {"releaseTurn", "obtain", "translateGroupBlock", "release", "waitForTurn", "serviceAtBlock"}},
      {"code changed meanwhile", 3, false, {"releaseTurn", "waitForTurn", "serviceAtBlock"}},
      {"no group blocks left", 0, true, {"releaseTurn", "waitForTurn", "serviceAtBlock"}},
  };
  Partition partition;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    GROUP_BLOCKS_MAX_NO = c.maxNumber;
    context->currentPartition = &partition;
    BasicBlock block(0x8000u);
    block.executionCounter = 0;
    block.flags = BasicBlock::GROUP_CANDIDATE;
    block.setTargetCodePtr(codeAt(c.codeIsTrigger ? execGroupBlockTrigger : fakeCountingBlock));

    EXPECT_EQ(execGroupBlockTriggercore(&block, context), &block);

    EXPECT_EQ(eventNames(), c.events);
    // Without a reset the block would keep the trigger stub and come back to this core on every
    // run. After it the block counts again from TRIGGER_THRESHOLD.
    if (c.maxNumber == 0) {
      EXPECT_EQ(block.getTargetCodePtr(), codeAt(countTrampoline)) << "reset";
      EXPECT_EQ(block.executionCounter.get(), TRIGGER_THRESHOLD);
    }
    // Checked for the rows without a build as well, where the core leaves by a shorter path that
    // also has to release the lock.
    EXPECT_FALSE(isStaticLockHeldBy(&translationLock, context));
  }
  context->currentPartition = nullptr;
}

// A trigger reached after the thread gave up its partition (a demoting write, a request
// served at a signal) goes back to the run loop at the block, which finds the partition.
TEST_F(RunLoopTest, TheTriggerCoreWithoutAPartitionRestartsAtTheBlock) {
  GROUP_BLOCKS_MAX_NO = -1;
  BasicBlock block(0x8000u);
  block.flags = BasicBlock::GROUP_CANDIDATE;
  block.setTargetCodePtr(codeAt(execGroupBlockTrigger));
  context->currentPartition = nullptr;
  // Cleared so that the address found after the jump can only come from this restart.
  context->restartRecord.restartAddress = 0;
  // Takes the part of the run loop's entry: the core leaves by a jump to this point, and the
  // second, non-zero return skips the branch. The argument 1 makes the jump restore the signal
  // mask as well.
  if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
    execGroupBlockTriggercore(&block, context);
    FAIL() << "the trigger went on without a partition";
  }
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8000u);
  EXPECT_TRUE(eventNames().empty()) << "nothing built, no turn given up";
  // The stub stays installed, so the block asks for its group block again once the thread is back
  // with a partition.
  EXPECT_EQ(block.getTargetCodePtr(), codeAt(execGroupBlockTrigger));
}

// A block of code a demotion kept while the thread ran it: the restart takes the block's
// state before the kept code is released, which may reuse the block's memory.
TEST_F(RunLoopTest, AThreadWithoutAPartitionRestartsAtTheBlockAsItWasBeforeKeptCodeWent) {
  // Static so that the lambda below can reach it without a capture.
  static BasicBlock* kept;
  BasicBlock block(0x8000u);
  kept = &block;
  block.setTargetCodePtr(codeAt(execGroupBlockTrigger));
  // Code is kept only while a handler is running, so one is entered for the time of the next call.
  enterSubjectHandler();
  // The release overwrites the block's address, as reuse of its memory might. It must be kept for
  // later and not run at once, or the test would start with the address already changed.
  ASSERT_TRUE(keepWhileHandlersRun([](void*) { kept->subjectAddress = 0x4000u; }, nullptr));
  leaveSubjectHandler(false);
  context->currentPartition = nullptr;
  context->restartRecord.restartAddress = 0;
  if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
    execGroupBlockTriggercore(&block, context);
    FAIL() << "the trigger went on without a partition";
  }
  // 0x8000 proves that the state was taken first. Had the release run earlier, the restart would
  // go to 0x4000.
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8000u);
  // The release did run on the way to the restart, so the expected address does not merely come
  // from its having been put off.
  EXPECT_EQ(keptReleases(), 0u);
}

// ----------------------------------------------------------------- resetBlock

TEST(ResetBlock, ABlockGoesBackToCountingAndAddressZeroKeepsLeaving) {
  struct Case {
    // Selects between the two count trampolines: 2 gives countTrampoline and 1
    // countTrampolineLittleEndian.
    std::uint32_t glue;
    std::uint32_t address;
    const unsigned int* code;
    std::uint8_t flags;
    std::uint8_t stateFlags;
  };
  // From 0x19 the flags become 0x22: bits 0, 3 and 4 go, and bits 1 and 5 are set. At address 0
  // only bit 1 is set. The state flags go from 0x01 to 0x03, but stay 0x01 at address 0, where the
  // code is the stub that leaves the loop.
  const Case cases[] = {
      {2, 0x1234u, countTrampoline, 0x22, 0x03},
      {1, 0x1234u, countTrampolineLittleEndian, 0x22, 0x03},
      {2, 0u, execLeaveRunLoop, 0x02, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "glue " << c.glue << ", address " << c.address);
    glueSelector = c.glue;
    BasicBlock block(codeAt(fakeReturnSelfBlock));
    block.subjectAddress = c.address;
    block.executionCounter = -5;
    block.flags = 0x19;
    block.stateFlags = 0x01;
    // Only a non-null value matters, so the block's own address serves for both pointers. The
    // reset has to clear them.
    block.extraInfo = reinterpret_cast<BBExtraInfo*>(&block);
    block.branchTargetTable = reinterpret_cast<BranchTargetTable*>(&block);

    resetBlock(&block);

    EXPECT_EQ(block.executionCounter.get(), TRIGGER_THRESHOLD);
    EXPECT_EQ(block.getTargetCodePtr(), codeAt(c.code));
    EXPECT_EQ(block.extraInfo, nullptr);
    EXPECT_EQ(block.branchTargetTable, nullptr);
    EXPECT_EQ(block.flags, c.flags);
    EXPECT_EQ(block.stateFlags, c.stateFlags);
  }
  // This is a plain test without the fixture's TearDown, so the selector is put back by hand.
  glueSelector = 2;
}

// Both paths write the execution counter and must refuse an unknown swap mode, since they could
// not tell how to store it. Each is run in a child, as the error ends the process.
TEST(ResetBlock, AnUnconfiguredSwapModeIsAnInternalErrorOfTheResetAndTheReArm) {
  const char* message =
      "A shared variable (TCAccessedVariable) has been accessed before the swap mode has been configured.";
  for (bool reArm : {false, true}) {
    SCOPED_TRACE(reArm ? "the loop's re-arm" : "resetBlock");
    std::string errors;
    int status = statusOfChild(
        [reArm] {
          BasicBlock block(codeAt(fakeReturnSelfBlock));
          // These three settings bring checkReturnedBlock to its re-arm: an exhausted candidate
          // with no group blocks left. resetBlock writes the counter without needing them.
          block.executionCounter = 0;
          block.flags = BasicBlock::GROUP_CANDIDATE;
          GROUP_BLOCKS_MAX_NO = 0;
          // None of the accepted modes. It is set after the block's fields, because storing the
          // counter would otherwise already fail here and not in the function under test.
          swapMode = 3;
          if (reArm) {
            checkReturnedBlock(&block);
          } else {
            resetBlock(&block);
          }
        },
        &errors);
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
  }
}

// --------------------------------------------------------- setGenerationOptions

TEST(GenerationOptionsTest, FixedPreciseOptionsAndTheAliasingSummary) {
  // The first option is expected to keep its 7, while the others are filled with 0xFF so that a
  // slot the function forgets to write cannot pass for a 0 or 1.
  generationOptions.preciseCodeOptions[0] = 7;
  std::memset(generationOptions.preciseCodeOptions + 1, 0xFF, GenerationOptions::PRECISE_CODE_OPTION_COUNT - 1);
  ThreadContext* context = newContext();
  // One aliasing switch is enough to make the summary loadStoreAliasingActive 1.
  LOAD_STORE_ALIASING_LAL = true;

  setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);

  const std::uint8_t expected[GenerationOptions::PRECISE_CODE_OPTION_COUNT] = {7, 0, 1, 1, 0, 1, 0,
                                                                               0, 0, 1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < GenerationOptions::PRECISE_CODE_OPTION_COUNT; ++i) {
    EXPECT_EQ(generationOptions.preciseCodeOptions[i], expected[i]) << i;
  }
  EXPECT_EQ(generationOptions.loadStoreAliasingActive, 1);
  EXPECT_EQ(generationOptions.deadCodeEliminationLevel, 2u);
  EXPECT_EQ(generationOptions.groupBlockMaxMembers, GROUP_BLOCKS_MAX_MEMBERS);
  EXPECT_EQ(generationOptions.extraFlag, 0);

  // Under these two consistency modes the aliasing options must come out 0 although their switches
  // are on.
  for (std::int32_t mode : {2, 4}) {
    memoryConsistencyMode = mode;
    LOAD_STORE_ALIASING = LOAD_STORE_COMPLEX_ALIASING = LOAD_STORE_ALIASING_LAS = LOAD_STORE_ALIASING_SAL =
        LOAD_STORE_ALIASING_SAS = true;
    setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
    // The bitwise OR is 0 only if none of the six options is set.
    EXPECT_EQ(generationOptions.loadStoreAliasing | generationOptions.loadStoreComplexAliasing |
                  generationOptions.loadStoreAliasingLal | generationOptions.loadStoreAliasingLas |
                  generationOptions.loadStoreAliasingSal | generationOptions.loadStoreAliasingSas,
              0)
        << "mode " << mode;
    EXPECT_EQ(generationOptions.loadStoreAliasingActive, 0) << "computed after the mode's rule";
  }
  // Switches and mode are global and this test has no fixture, so they are turned off again here.
  memoryConsistencyMode = 0;
  LOAD_STORE_ALIASING = LOAD_STORE_COMPLEX_ALIASING = LOAD_STORE_ALIASING_LAL = LOAD_STORE_ALIASING_LAS =
      LOAD_STORE_ALIASING_SAL = LOAD_STORE_ALIASING_SAS = false;
  delete context;
}

// The options the partition-manager mode asks for while the fully precise mechanism is
// active: every switch starts at the value the mode changes, and each row gives what the
// translation gets at modes 0, 1 and 63, and under the classic mechanism (mode 64).
TEST(GenerationOptionsTest, ThePartitionManagerModeSetsThePreciseOptions) {
  typedef GenerationOptions G;
  struct Row {
    const char* option;
    // Reads the option when called, after setGenerationOptions has run, so one table serves the
    // four modes. The lambdas capture nothing and convert to plain function pointers.
    std::uint32_t (*read)();
    std::uint32_t mode0, mode1, mode63, classic;
  };
  // Mode 1 changes the first eight rows, and mode 63 changes those and the rest. The classic
  // column repeats mode 0 throughout: without the precise mechanism, the partition-manager mode
  // asks for nothing.
  static const Row rows[] = {
      {"deadCodeEliminationLevel", [] { return generationOptions.deadCodeEliminationLevel; }, 2, 0, 0, 2},
      {"partialDeadCodeNcb", [] { return generationOptions.partialDeadCodeNcb; }, 1, 0, 0, 1},
      {"partialDeadCodeCj", [] { return generationOptions.partialDeadCodeCj; }, 1, 0, 0, 1},
      {"recordBlockFaultMap", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::RECORD_BLOCK_FAULT_MAP]}; },
       0, 1, 1, 0},
      {"explicitDivideChecks",
       [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::EXPLICIT_DIVIDE_CHECKS]}; }, 0, 1, 1, 0},
      {"zeroDivisorCheck", [] { return std::uint32_t{generationOptions.zeroDivisorCheck}; }, 0, 1, 1, 0},
      {"FE_INT_DIVS_IN_SUBSTITUTES", [] { return std::uint32_t{FE_INT_DIVS_IN_SUBSTITUTES}; }, 1, 0, 0, 1},
      {"FE_INT_DIVS_IN_OWN_BLOCK", [] { return std::uint32_t{FE_INT_DIVS_IN_OWN_BLOCK}; }, 0, 1, 1, 0},
      {"loadStoreComplexAliasing", [] { return std::uint32_t{generationOptions.loadStoreComplexAliasing}; }, 1, 1, 0,
       1},
      {"loadStoreAliasingSal", [] { return std::uint32_t{generationOptions.loadStoreAliasingSal}; }, 1, 1, 0, 1},
      {"loadStoreAliasingSas", [] { return std::uint32_t{generationOptions.loadStoreAliasingSas}; }, 1, 1, 0, 1},
      {"peCodeReduction", [] { return std::uint32_t{generationOptions.peCodeReduction}; }, 0, 0, 1, 0},
      {"recordFaultPoints", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::RECORD_FAULT_POINTS]}; },
       0, 0, 1, 0},
      {"preciseAtomicSequences",
       [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::PRECISE_ATOMIC_SEQUENCES]}; }, 0, 0, 1, 0},
      {"lazyRegisterWrites", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::LAZY_REGISTER_WRITES]}; },
       1, 1, 0, 1},
      {"relaxedState", [] { return std::uint32_t{generationOptions.relaxedState}; }, 1, 1, 0, 1},
      {"reorderMemoryNodes", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::REORDER_MEMORY_NODES]}; },
       1, 1, 0, 1},
      {"splitLoadOrdering", [] { return std::uint32_t{generationOptions.splitLoadOrdering}; }, 1, 1, 0, 1},
      {"faultOrderedTraversal",
       [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::FAULT_ORDERED_TRAVERSAL]}; }, 0, 0, 1, 0},
      {"preciseCheckpointOrdering", [] { return std::uint32_t{generationOptions.preciseCheckpointOrdering}; }, 0, 0, 1,
       0},
      {"lazyFlagsOverMemory",
       [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::LAZY_FLAGS_OVER_MEMORY]}; }, 1, 1, 0, 1},
      {"flagsBeforeMemoryAccess",
       [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::FLAGS_BEFORE_MEMORY_ACCESS]}; }, 0, 0, 1, 0},
      {"markSimdFaults", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::MARK_SIMD_FAULTS]}; }, 0, 0,
       1, 0},
      {"preciseExits", [] { return std::uint32_t{generationOptions.preciseCodeOptions[G::PRECISE_EXITS]}; }, 0, 0, 1,
       0},
  };
  struct Mode {
    bool precise;
    std::uint32_t mode;
  };
  const Mode modes[] = {{true, 0}, {true, 1}, {true, 63}, {false, 64}};
  const bool savedActive = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  // Holds the switches that each round overwrites, so that they can be put back at the end.
  const struct {
    std::int32_t deadCode, partialNcb, partialCj;
    bool complexAliasing, sal, sas, peCodeReduction, divsInSubstitutes, divsInOwnBlock;
  } saved = {DEAD_CODE_ELIMINATION_LEVEL, PARTIAL_DEAD_CODE_NCB, PARTIAL_DEAD_CODE_CJ, LOAD_STORE_COMPLEX_ALIASING,
             LOAD_STORE_ALIASING_SAL, LOAD_STORE_ALIASING_SAS, PE_CODE_REDUCTION, FE_INT_DIVS_IN_SUBSTITUTES,
             FE_INT_DIVS_IN_OWN_BLOCK};
  ThreadContext* context = newContext();
  for (const Mode& m : modes) {
    // Set anew in every round. setGenerationOptions writes some of the switches themselves, such
    // as the two for integer divides, so a round would otherwise start from what the previous one
    // left.
    DEAD_CODE_ELIMINATION_LEVEL = 2;
    PARTIAL_DEAD_CODE_NCB = PARTIAL_DEAD_CODE_CJ = 1;
    LOAD_STORE_COMPLEX_ALIASING = LOAD_STORE_ALIASING_SAL = LOAD_STORE_ALIASING_SAS = true;
    PE_CODE_REDUCTION = false;
    FE_INT_DIVS_IN_SUBSTITUTES = true;
    FE_INT_DIVS_IN_OWN_BLOCK = false;
    // The function turns this option on but not off again. Without the clearing, the 1 from mode
    // 63 would still be there in the classic round, which expects 0.
    generationOptions.preciseCodeOptions[G::PRECISE_ATOMIC_SEQUENCES] = 0;
    preciseMechanismActive = m.precise;
    partitionManagerMode = m.mode;
    setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
    for (const Row& row : rows) {
      // The inactive mechanism is checked first, because its mode 64 would otherwise fall through
      // to the column for 63.
      const std::uint32_t wanted = !m.precise ? row.classic : m.mode == 0 ? row.mode0 : m.mode == 1 ? row.mode1 : row.mode63;
      EXPECT_EQ(row.read(), wanted) << row.option << " at mode " << m.mode;
    }
  }
  // Precise atomic sequences stay on for later translations, whatever the mode.
  preciseMechanismActive = true;
  partitionManagerMode = 63;
  setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
  partitionManagerMode = 0;
  // Mode 0 does not ask for the option, so the 1 found below is the one left by the translation at
  // mode 63.
  setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
  EXPECT_EQ(generationOptions.preciseCodeOptions[G::PRECISE_ATOMIC_SEQUENCES], 1);
  generationOptions.preciseCodeOptions[G::PRECISE_ATOMIC_SEQUENCES] = 0;
  DEAD_CODE_ELIMINATION_LEVEL = saved.deadCode;
  PARTIAL_DEAD_CODE_NCB = saved.partialNcb;
  PARTIAL_DEAD_CODE_CJ = saved.partialCj;
  LOAD_STORE_COMPLEX_ALIASING = saved.complexAliasing;
  LOAD_STORE_ALIASING_SAL = saved.sal;
  LOAD_STORE_ALIASING_SAS = saved.sas;
  PE_CODE_REDUCTION = saved.peCodeReduction;
  FE_INT_DIVS_IN_SUBSTITUTES = saved.divsInSubstitutes;
  FE_INT_DIVS_IN_OWN_BLOCK = saved.divsInOwnBlock;
  preciseMechanismActive = savedActive;
  partitionManagerMode = savedMode;
  delete context;
}

// The IR floor reads its copies of the two switches, taken anew for every translation.
TEST(GenerationOptionsTest, TraceBlocksAndByteSwapMotionAreCopiedForEachTranslation) {
  ThreadContext* context = newContext();
  // The two switches get opposite values in both rounds, so copying one into the other's option
  // would fail. The second round shows that a copy does not stick.
  for (const bool trace : {true, false}) {
    TRACE_BLOCKS = trace;
    BYTESWAP_CODE_MOTION = !trace;
    setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
    EXPECT_EQ(generationOptions.traceBlocks, trace ? 1 : 0);
    EXPECT_EQ(generationOptions.byteswapCodeMotion, trace ? 0 : 1);
  }
  // Tracing is already off after the second round, which leaves only this switch to be put back.
  BYTESWAP_CODE_MOTION = false;
  delete context;
}

TEST(GenerationOptionsTest, VolatilePartitionsGetSelfCheckingCode) {
  struct Case {
    bool selfCheckingSwitch;
    bool alwaysVolatile;
    bool neverVolatile;
    bool partitionVolatile;
    bool selfChecking;
  };
  // Self-checking code needs the first switch, and then either forced volatility or a volatile
  // partition that is not forced to be non-volatile. The last row has both force switches set: the
  // one for volatile wins.
  const Case cases[] = {
      {true, false, false, true, true}, {true, false, false, false, false}, {false, false, false, true, false},
      {true, true, false, false, true}, {true, false, true, true, false},   {true, true, true, false, true},
  };
  ThreadContext* context = newContext();
  // Group and extended blocks are switched on but not allowed in self-checking code, so both
  // options must come out as the opposite of selfChecking.
  GROUP_BLOCK = true;
  SELF_CHECKING_CODE_ALLOWS_GB = false;
  FE_EXTENDED_BLOCK = true;
  SELF_CHECKING_CODE_ALLOWS_EB = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selfCheckingSwitch << c.alwaysVolatile << c.neverVolatile
                                    << c.partitionVolatile);
    Partition partition(0, 0xFFFFFFFFu, c.partitionVolatile);
    context->currentPartition = &partition;
    VOLATILE_SELF_CHECKING_CODE_SW = c.selfCheckingSwitch;
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.alwaysVolatile;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = c.neverVolatile;

    setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);

    EXPECT_EQ(generationOptions.selfChecking, c.selfChecking ? 1 : 0);
    EXPECT_EQ(generationOptions.groupBlocks, c.selfChecking ? 0 : 1);
    EXPECT_EQ(generationOptions.extendedBlock, c.selfChecking ? 0 : 1);
    // Self-checking code has a limit of its own for successors of computed branches that are
    // written into the code.
    EXPECT_EQ(generationOptions.maxHardcodedComputedSuccessors,
              static_cast<std::uint32_t>(c.selfChecking ? SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS
                                                        : MAX_HARDCODED_COMPUTED_SUCCESSORS));
    // The partition ends with this round, so the context lets go of it first.
    context->currentPartition = nullptr;
  }
  VOLATILE_SELF_CHECKING_CODE_SW = true;
  FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
  FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
  FE_EXTENDED_BLOCK = false;
  delete context;
}

// The interpreter's block entry and signal delivery rectify lazy flags through the IR
// construction's routine from the start.
TEST_F(RunLoopTest, TheInterpreterRectifiesLazyFlagsThroughTheIrConstruction) {
  EXPECT_EQ(InterpreterLinks::rectifyThreadState, &rectifyThreadState);
}

// The process emulation reaches the run loop and memory-consistency control only through
// its own links, which the translation controller fills in as it starts.
TEST_F(RunLoopTest, TheProcessEmulationReachesTheLoopThroughItsLinks) {
  // The fixture replaces the links of RunLoopLinks only, so these must still name the real
  // functions.
  EXPECT_EQ(FuseLinks::releaseTurn, &MemoryConsistencyControl::releaseTurn);
  EXPECT_EQ(FuseLinks::waitForTurnAtSafePoint, &MemoryConsistencyControl::waitForTurnAtSafePoint);
  BasicBlock atZero(0u);
  leaveBlock = &atZero;
  firstBlockAnswer = &answerLeaveBlock;
  // This link takes the context first, in the reverse order of enterRunLoop itself. Inside the
  // loop the fixture's fakes are at work as usual.
  EXPECT_EQ(FuseLinks::enterRunLoop(context, &context->restartRecord), 1);
  EXPECT_EQ(eventNames().back(), "interpretFirstBlock");
}

// The classic exception mechanism runs a subject handler in the run loop of the thread's
// signal context, through the machine state's link, and the handler's sigreturn leaves
// that loop through the mechanism. A sigreturn with no handler running on the context
// (the subject's own, or one for a handler already released) goes on at its state.
int sigreturns = 0;
// Neither call returns here. With a handler running, the first one leaves the loop and there is no
// second round. Without one, the loop restarts at 0x8048123, and the second round leaves it
// explicitly.
BasicBlock* answerBySigreturn(ThreadContext* context, SubjectAddress, X86CompatibilityTag*) {
  if (sigreturns++ == 0)
    theExceptionMechanism->returnToRunLoop(context, SubjectExecutionState(X86CompatibilityTag(0), 0x8048123));
  leaveRunLoop(&context->restartRecord);
}

TEST_F(RunLoopTest, TheClassicMechanismLeavesTheHandlersLoopAtSigreturn) {
  const bool savedPrecise = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  ClassicExceptionMechanism classic;
  ExceptionMechanism* savedMechanism = theExceptionMechanism;
  // Both the sigreturn in the fake and the machine state's link depend on this global. It points
  // to a local, so the old mechanism has to be back before the test ends.
  theExceptionMechanism = &classic;
  firstBlockAnswer = &answerBySigreturn;
  for (bool handlerContext : {true, false}) {
    SCOPED_TRACE(handlerContext);
    events.clear();
    sigreturns = 0;
    // Marks the context as one that runs a handler. Together with originalContext it decides
    // whether sigreturn ends the loop or goes on in it.
    context->isSignalContext = handlerContext ? 1 : 0;
    // The interrupted context is only named: the handler's loop is all that runs.
    context->originalContext = handlerContext ? context : nullptr;
    // Cleared so that the round without a handler can show that nothing was stored here.
    context->interruptedState = SubjectExecutionState();
    context->setRestartAddress(0x8049000u);
    EXPECT_EQ(MachineStateLinks::enterRunLoop(context, &context->restartRecord), 1);
    // The handler's loop is left at its sigreturn; without a handler, the loop goes on at
    // the state sigreturn gave.
    EXPECT_EQ(context->interruptedState.address, handlerContext ? 0x8048123u : 0u);
    EXPECT_EQ(eventNames().back(), "interpretFirstBlock");
    // With a handler the only lookup is the one at the start address, 0x8049000. Without one there
    // is a second lookup, at the address that sigreturn gave.
    EXPECT_EQ(events.back().address, handlerContext ? 0x8049000u : 0x8048123u);
  }
  context->isSignalContext = 0;
  context->originalContext = nullptr;
  theExceptionMechanism = savedMechanism;
  preciseMechanismActive = savedPrecise;
  partitionManagerMode = savedMode;
}

// After a system call the process emulation asks for a consistent view of memory and, for
// the trace switch, the subject program's path, both through its links.
TEST_F(RunLoopTest, TheProcessEmulationReachesConsistencyAndTheProgramPathThroughItsLinks) {
  EXPECT_EQ(FuseLinks::ensureMemoryConsistent, &MemoryConsistencyControl::ensureMemoryConsistent);
  TranslatorConfig* saved = translatorConfig;
  // The path is asked for through the configuration, so the link has to answer null while there is
  // none.
  translatorConfig = nullptr;
  EXPECT_EQ(FuseLinks::subjectProgramPath(), nullptr);
  TranslatorConfig config;
  char path[] = "/bin/ls";
  config.programPath = path;
  translatorConfig = &config;
  EXPECT_STREQ(FuseLinks::subjectProgramPath(), "/bin/ls");
  // The configuration and the path are locals, so the global must not keep pointing to them.
  translatorConfig = saved;
}

}  // namespace

}  // namespace runLoopTest
