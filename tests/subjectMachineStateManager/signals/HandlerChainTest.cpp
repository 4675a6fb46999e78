/*
 * Checks the handler chains kept per signal: how handlers enter and leave a slot, in which order a
 * walk calls them, which answer ends it, and how the subject slot's type decides between default
 * action, ignoring and delivery. The test handlers leave letters in a shared call text, so a
 * string such as "DABC" shows both who ran and in what order. Outcomes that end the process are
 * checked as death tests, which run the statement in a child process. The last test covers whole
 * tables of chains, shared between two contexts at first and then copied.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

using namespace signaltest;

namespace {

// The handler as the integer a slot stores. Numbers map to letters in the call text: 0 is A, 1 is
// B, 3 is D.
std::uint64_t h(int n) { return handlerValue(handler(n)); }

class HandlerChainTest : public ::testing::Test {
 protected:
  void SetUp() override { resetCalls(); }

  // Walks one slot and returns the letters of the handlers called. The context and state are null,
  // so this suits only handlers that use neither.
  std::string run(std::uint32_t slot, HandleResponse* answer = nullptr) {
    resetCallsOnly();
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    HandleResponse result = chain.resolvingSignalChain(slot, &info, nullptr, nullptr);
    if (answer != nullptr) *answer = result;
    return callText();
  }
  // Clears just the call text. Answers that a test chose before run() must still be in force
  // during the walk.
  static void resetCallsOnly() { calls().clear(); }

  HandlerChain chain;
};

TEST_F(HandlerChainTest, HandlersRunInOrderOfAddingAndFrontAddsGoFirst) {
  for (std::uint32_t slot : {PREFILTER_SIGNAL, TARGET_SIGNAL, ERROR_SIGNAL}) {
    HandlerChain fresh;
    // Assigning an empty chain drops the handlers of the previous slot's round.
    chain = fresh;
    chain.addToSlot(slot, h(0), false);
    chain.addToSlot(slot, h(1), false);
    chain.addToSlot(slot, h(2), false);
    EXPECT_EQ(run(slot), "ABC") << "slot " << slot;
    chain.addToSlot(slot, h(3), true);
    EXPECT_EQ(run(slot), "DABC") << "slot " << slot;
  }
}

TEST_F(HandlerChainTest, RemovingEmptiesTheEntryWhichIsSkipped) {
  chain.addToSlot(PREFILTER_SIGNAL, h(0), false);
  chain.addToSlot(PREFILTER_SIGNAL, h(1), false);
  chain.removeFromSlot(PREFILTER_SIGNAL, h(0));
  // Removal sets the value to 0 but keeps the node linked, so the walk has to step over zero
  // values and go on to the next node.
  EXPECT_EQ(chain.slots[PREFILTER_SIGNAL]->value, 0u);
  ASSERT_NE(chain.slots[PREFILTER_SIGNAL]->next, nullptr);
  EXPECT_EQ(run(PREFILTER_SIGNAL), "B");
  // A remaining handler still counts, though the first entry is empty.
  EXPECT_TRUE(chain.hasHandlers());
  // Removing again, or a handler never added, changes nothing.
  chain.removeFromSlot(PREFILTER_SIGNAL, h(0));
  chain.removeFromSlot(PREFILTER_SIGNAL, h(5));
  EXPECT_EQ(run(PREFILTER_SIGNAL), "B");
  // A front add fills the first entry and moves the empty one to second place.
  chain.addToSlot(PREFILTER_SIGNAL, h(2), true);
  EXPECT_EQ(run(PREFILTER_SIGNAL), "CB");
  // All nodes are still linked but hold 0 now, so hasHandlers() has to judge by the values and not
  // by whether a slot has nodes.
  chain.removeFromSlot(PREFILTER_SIGNAL, h(2));
  chain.removeFromSlot(PREFILTER_SIGNAL, h(1));
  EXPECT_FALSE(chain.hasHandlers());
}

TEST_F(HandlerChainTest, HasHandlersLooksAtPrefilterAndTargetSlotsOnly) {
  EXPECT_FALSE(chain.hasHandlers());
  // The error and subject slots are filled first, to show that neither counts; one target handler
  // then changes the result.
  chain.addToSlot(ERROR_SIGNAL, h(0), false);
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_HANDLER, false);
  EXPECT_FALSE(chain.hasHandlers());
  chain.addToSlot(TARGET_SIGNAL, h(1), false);
  EXPECT_TRUE(chain.hasHandlers());
}

TEST_F(HandlerChainTest, TheFirstAnswerOtherThanPassOnEndsTheWalk) {
  struct Case {
    HandleResponse second;
    const char* called;
    HandleResponse result;
  } cases[] = {
      {PASS_ON, "ABC", PASS_ON},
      {REQUIRE_RETURN, "AB", REQUIRE_RETURN},
      {REQUIRE_RESTART, "AB", REQUIRE_RESTART},
      {GOTO_ERROR_STAGE, "AB", GOTO_ERROR_STAGE},
      {RESOLVE_ERROR, "AB", RESOLVE_ERROR},
  };
  for (int n = 0; n < 3; ++n) chain.addToSlot(TARGET_SIGNAL, h(n), false);
  for (const Case& c : cases) {
    // Reset before the answer is set, so each case starts from the default answers and only the
    // second handler differs. The PASS_ON row shows that the default lets the walk reach C.
    resetCalls();
    answers()[1] = c.second;
    HandleResponse result;
    EXPECT_EQ(run(TARGET_SIGNAL, &result), c.called);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(HandlerChainTest, SubjectSlotHoldsOneTypeAndRemovingMakesItDefault) {
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  EXPECT_EQ(chain.getSubjectType(), 1);
  // Elsewhere a front add puts a second node before the first. Here it replaces the stored type,
  // so the slot stays at one node; ignoring reads back as 1, the handler as 2 and the default as
  // 0.
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_HANDLER, true);
  EXPECT_EQ(chain.getSubjectType(), 2);
  EXPECT_EQ(chain.slots[SUBJECT_SIGNAL]->next, nullptr);
  chain.removeFromSlot(SUBJECT_SIGNAL, SUBJECT_HANDLER);
  EXPECT_EQ(chain.getSubjectType(), 0);
}

TEST_F(HandlerChainTest, AssignmentCopiesEverySlotNodeByNode) {
  chain.addToSlot(PREFILTER_SIGNAL, h(0), false);
  chain.addToSlot(PREFILTER_SIGNAL, h(1), false);
  // Leaves an emptied node at the front, so the copy must also carry over nodes with value 0 in
  // their place.
  chain.removeFromSlot(PREFILTER_SIGNAL, h(0));
  chain.addToSlot(TARGET_SIGNAL, h(2), false);
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  chain.addToSlot(ERROR_SIGNAL, h(3), false);
  HandlerChain copy;
  copy = chain;
  for (unsigned slot = 0; slot < HandlerChain::SLOT_COUNT; ++slot) {
    const HandlerChain::Node* a = chain.slots[slot];
    const HandlerChain::Node* b = copy.slots[slot];
    // Walks both lists in step. Nodes must be distinct objects with equal values, and both
    // pointers being null at the end proves equal length.
    while (a != nullptr && b != nullptr) {
      EXPECT_NE(a, b);
      EXPECT_EQ(a->value, b->value);
      a = a->next;
      b = b->next;
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
  }
  // The copy is independent of the original.
  chain.removeFromSlot(TARGET_SIGNAL, h(2));
  EXPECT_TRUE(copy.slots[TARGET_SIGNAL]->value != 0);
}

using HandlerChainDeathTest = HandlerChainTest;

TEST_F(HandlerChainDeathTest, UnknownSlotsAndSubjectTypesAreInternalErrors) {
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  EXPECT_EXIT(chain.addToSlot(4, h(0), false), ::testing::ExitedWithCode(1), "Illegal slot type requested");
  EXPECT_EXIT(chain.removeFromSlot(7, h(0)), ::testing::ExitedWithCode(1), "Illegal slot type requested");
  EXPECT_EXIT(chain.resolvingSignalChain(4, &info, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "Illegal slot type requested");
  // Adding an unknown type succeeds; it is rejected only when the slot is resolved.
  chain.addToSlot(SUBJECT_SIGNAL, 3, false);
  EXPECT_EXIT(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "Illegal subject type requested");
}

// The subject stage: the type selects the default action, ignoring, or the exception
// mechanism's delivery.
class RecordingMechanism : public ExceptionMechanism {
 public:
  HandleResponse handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) override { return PASS_ON; }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  // Notes the signal it was given and answers REQUIRE_RETURN, which differs from the
  // REQUIRE_RESTART of an ignored signal, so the test can tell that this answer came through the
  // chain.
  HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState*, ThreadContext*) override {
    delivered = info->si_signo;
    return REQUIRE_RETURN;
  }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState, SubjectExecutionState) override {}
  int delivered = 0;
};

TEST_F(HandlerChainTest, SubjectHandlerTypeRunsTheMechanismsDelivery) {
  RecordingMechanism mechanism;
  theExceptionMechanism = &mechanism;
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_HANDLER, false);
  siginfo_t info = makeInfo(SIGUSR2, SI_USER);
  EXPECT_EQ(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr), REQUIRE_RETURN);
  EXPECT_EQ(mechanism.delivered, SIGUSR2);
  // The mechanism is a local object, so the global pointer must not outlive it.
  theExceptionMechanism = nullptr;
}

TEST_F(HandlerChainTest, IgnoredSignalsSentByAProcessStayIgnored) {
  // Two reasons lead to ignoring. The first four rows carry codes of signals sent by a process,
  // even where the signal is usually a fault. CLD_EXITED is a code from the kernel, but SIGCHLD
  // does not come from an instruction.
  struct Case {
    int signal;
    int code;
  } cases[] = {{SIGSEGV, SI_USER}, {SIGSEGV, SI_TKILL}, {SIGBUS, SI_QUEUE}, {SIGUSR1, SI_USER}, {SIGCHLD, CLD_EXITED}};
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  for (const Case& c : cases) {
    siginfo_t info = makeInfo(c.signal, c.code);
    EXPECT_EQ(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr), REQUIRE_RESTART) << c.signal;
  }
}

TEST_F(HandlerChainDeathTest, AnIgnoredFaultOfTheInstructionTakesTheDefaultAction) {
  // These codes come from the kernel for a failing instruction. Ignoring such a signal would
  // return to the same instruction and raise it again, so the default action is taken, as Linux
  // does for forced signals. The process then dies of that very signal, which the exit predicate
  // checks.
  struct Case {
    int signal;
    int code;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR}, {SIGSEGV, SEGV_ACCERR}, {SIGBUS, BUS_ADRALN}, {SIGILL, ILL_ILLOPC}, {SIGFPE, FPE_INTDIV}};
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  for (const Case& c : cases) {
    siginfo_t info = makeInfo(c.signal, c.code, 0x1000);
    EXPECT_EXIT(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr),
                ::testing::KilledBySignal(c.signal), "")
        << c.signal;
  }
}

// An instruction's trap is forced like its faults; a SIGTRAP a process sends stays ignorable.
TEST_F(HandlerChainDeathTest, AnIgnoredTrapOfTheInstructionTakesTheDefaultAction) {
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  for (int code : {TRAP_BRKPT, TRAP_TRACE}) {
    siginfo_t info = makeInfo(SIGTRAP, code, 0x1000);
    EXPECT_EXIT(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr),
                ::testing::KilledBySignal(SIGTRAP), "")
        << code;
  }
}

TEST_F(HandlerChainTest, AnIgnoredTrapSentByAProcessStaysIgnored) {
  chain.addToSlot(SUBJECT_SIGNAL, SUBJECT_IGNORE, false);
  // The same signal as in the trap test above, with only the code changed, so the code alone must
  // decide.
  for (int code : {SI_USER, SI_TKILL, SI_QUEUE}) {
    siginfo_t info = makeInfo(SIGTRAP, code);
    EXPECT_EQ(chain.resolvingSignalChain(SUBJECT_SIGNAL, &info, nullptr, nullptr), REQUIRE_RESTART) << code;
  }
}

TEST(InstructionFaultTest, TrapsAndFaultsWithAKernelCodeAreTheInstructions) {
  // Both the signal and the code count. SI_KERNEL is positive like the TRAP_ codes and marks the
  // trap as the instruction's own; SI_USER is 0 and does not. SIGUSR1 with code 1 stays false
  // although the code is positive.
  struct Case {
    int signal;
    int code;
    bool instruction;
  } cases[] = {{SIGTRAP, TRAP_BRKPT, true}, {SIGTRAP, TRAP_TRACE, true}, {SIGTRAP, SI_USER, false},
               {SIGTRAP, SI_KERNEL, true},   {SIGSEGV, SEGV_MAPERR, true}, {SIGUSR1, 1, false}};
  for (const Case& c : cases) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = c.signal;
    info.si_code = c.code;
    EXPECT_EQ(isInstructionFault(&info), c.instruction) << c.signal << " " << c.code;
  }
}

// Tables of chains: one per signal, created on first use, copied for a vfork child.
TEST(HandlerChainTableTest, AVforkChildGetsPrivateCopiesOfTheParentsChains) {
  ThreadContext* parent = newContext();
  HandlerChainTable* table = handlerChainTableOf(parent);
  // The second call must return the table made by the first, or handlers added through one pointer
  // would be missing from the other.
  EXPECT_EQ(handlerChainTableOf(parent), table);
  table->chains[SIGSEGV].addToSlot(PREFILTER_SIGNAL, h(0), false);
  table->chains[SIGSEGV].addToSlot(PREFILTER_SIGNAL, h(1), false);
  // 64 is the highest signal number on Linux here, so the last chain of the table is exercised as
  // well.
  table->chains[64].addToSlot(SUBJECT_SIGNAL, SUBJECT_HANDLER, false);
  ThreadContext* child = newContext();
  // Inheriting only shares the table: both contexts point to it and its count rises from 1 to 2.
  child->inheritFrom(parent);
  EXPECT_EQ(child->handlerChains, parent->handlerChains);
  EXPECT_EQ(table->referenceCount, 2u);

  // The child gives up its share, taking the parent's count from 2 back to 1, and gets a table of
  // its own with count 1.
  child->copyHandlerChains(parent);
  HandlerChainTable* copy = static_cast<HandlerChainTable*>(child->handlerChains);
  ASSERT_NE(copy, table);
  EXPECT_EQ(table->referenceCount, 1u);
  EXPECT_EQ(copy->referenceCount, 1u);
  for (int signal = 0; signal < HandlerChainTable::CHAIN_COUNT; ++signal) {
    for (unsigned slot = 0; slot < HandlerChain::SLOT_COUNT; ++slot) {
      const HandlerChain::Node* a = table->chains[signal].slots[slot];
      const HandlerChain::Node* b = copy->chains[signal].slots[slot];
      for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        ASSERT_NE(a, b);
        ASSERT_EQ(a->value, b->value);
      }
      // The loop stops once either pointer is null, so they can be equal only if both lists ended
      // together; a longer list on one side fails here.
      ASSERT_EQ(a, b);  // both ended
    }
  }
  delete child;
  delete parent;
}

}  // namespace
