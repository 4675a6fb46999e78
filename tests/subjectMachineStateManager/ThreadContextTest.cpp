/*
 * Follows a thread context from aligned allocation through construction, initialisation and
 * inheritance to destruction. Construction leaves the owned objects null, initialise() creates
 * them, and inheritFrom() replaces a child's tables with counted references to the parent's, which
 * later copy calls turn back into private ones. Reference counts and destruction flags show who
 * still holds what. Further tests pass deferred host signals through nested static locks, and the
 * last ones check that the guarded alternate signal stack is mapped, installed and removed
 * together with its context.
 */
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ThreadCompatibilityTag.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// A context made the way the thread manager makes one: allocated, constructed,
// initialised, owned by the calling thread.
ThreadContext* newContext() {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = currentThreadId();
  return context;
}

// A shared object whose destruction the test can see.
class Tracked : public ReferenceCounted {
 public:
  explicit Tracked(bool* destroyed) : destroyed(destroyed) {}
  ~Tracked() override { *destroyed = true; }
  // Points at a bool in the test's own frame, which has to outlive the object because the
  // destructor writes through it.
  bool* destroyed;
};

// A handler-chain table whose destruction the test can see.
class TrackedChainTable : public HandlerChainTable {
 public:
  explicit TrackedChainTable(bool* destroyed) : destroyed(destroyed) {}
  ~TrackedChainTable() override { *destroyed = true; }
  bool* destroyed;
};

// Four contexts are alive at the same time, so a single allocation that happens to land on a
// multiple of 64 is not enough to pass.
TEST(ThreadContextTest, AllocationIsCacheLineAligned) {
  std::vector<ThreadContext*> contexts;
  for (int i = 0; i < 4; ++i) contexts.push_back(new ThreadContext());
  for (ThreadContext* context : contexts) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context) % 64, 0u);
    delete context;
  }
}

// A new context's descriptor table is clear, even in memory a context written over before:
// a segment load through a never-written entry reads base and limit 0.
TEST(ThreadContextTest, ANewContextsDescriptorTableIsClear) {
  ThreadContext* first = new ThreadContext();
  // Dirties the table before the memory is freed. If the allocator hands the same block out again,
  // a constructor that skipped the table would leave 0xA5 bytes for the loop below to find.
  std::memset(first->gdt, 0xA5, sizeof first->gdt);
  delete first;
  ThreadContext* context = new ThreadContext();
  for (const auto& entry : context->gdt) {
    for (std::uint32_t word : entry) EXPECT_EQ(word, 0u);
  }
  delete context;
}

TEST(ThreadContextDeathTest, FailedAllocationIsReported) {
  // Half the address space cannot be allocated. The operator is expected to print the error
  // number, where 12 is ENOMEM on Linux, and to end the process with code 1 instead of returning,
  // so the call has to run in a death test's child process.
  EXPECT_EXIT(BaseThreadContext::operator new (~std::size_t{0} / 2), ::testing::ExitedWithCode(1),
              "Failed to allocate new BaseThreadContext, ret was 12");
}

TEST(ThreadContextTest, FreshContextHasTheConstructionValues) {
  ThreadContext* context = new ThreadContext();
  // The restart address starts as 0xFFFFFFFF, while the interrupted state's address below starts
  // as 0. The two records hold the same kind of data but do not share a starting value.
  EXPECT_EQ(context->restartRecord.restartAddress, 0xFFFFFFFFu);
  EXPECT_EQ(context->inTranslator, 1);
  EXPECT_EQ(context->inNativeSyscall, 1);
  EXPECT_EQ(context->threadId, 0u);
  // The xmm area and the register file both start at offset 0 of the context, so they overlay each
  // other, and a pointer to the context is also a pointer to its registers.
  EXPECT_EQ(static_cast<void*>(context->xmmArea), static_cast<void*>(context));
  EXPECT_EQ(static_cast<void*>(context->registers), static_cast<void*>(context));
  // Fixes the spill area at byte 1224, so a field added or resized ahead of it fails here.
  EXPECT_EQ(reinterpret_cast<char*>(&context->spillArea[0]) - reinterpret_cast<char*>(context), 1224);
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_EQ(context->interruptedState.address, 0u);
  EXPECT_EQ(context->interruptedState.tag, X86CompatibilityTag());
  EXPECT_EQ(context->restartRecord.restartTag, X86CompatibilityTag());
  EXPECT_EQ(context->interruptPending, 0);
  EXPECT_EQ(context->heldLockCount, 0);
  EXPECT_EQ(context->deferredSignals, nullptr);
  EXPECT_EQ(context->handlerChains, nullptr);
  EXPECT_EQ(context->interpreter, nullptr);
  EXPECT_EQ(context->alternateTargetStack.ss_sp, nullptr);
  EXPECT_EQ(context->pendingSignals.head, nullptr);
  EXPECT_FALSE(HostSignalSet::contains(context->subjectSignalMask, SIGINT));
  EXPECT_EQ(context->signalActions, nullptr);
  EXPECT_EQ(context->descriptorTable, nullptr);
  EXPECT_EQ(context->ptraceStatus, nullptr);
  EXPECT_EQ(context->serverChannel, nullptr);
  EXPECT_EQ(context->processRelation, 0u);
  delete context;
}

TEST(ThreadContextTest, InitialiseCreatesTheThreadsOwnObjects) {
  ThreadContext* context = new ThreadContext();
  // The areas and fields are dirtied between construction and initialise(), so the zeros checked
  // afterwards must come from initialise() itself and not from fresh memory.
  std::memset(context->registers, 0xa5, sizeof context->registers);
  std::memset(context->spillArea, 0xa5, sizeof context->spillArea);
  context->ownStackBase = 0x1000;
  context->clearChildTid = 0x2000;
  context->initialise();
  for (std::uint32_t word : context->registers) ASSERT_EQ(word, 0u);
  for (std::uint32_t word : context->spillArea) ASSERT_EQ(word, 0u);
  EXPECT_EQ(context->ownStackBase, 0u);
  EXPECT_EQ(context->clearChildTid, 0u);
  ASSERT_NE(context->interpreter, nullptr);
  // The interpreter keeps a pointer back to its context, so neither can be paired with another one
  // without updating this link.
  EXPECT_EQ(context->interpreter->threadContext, context);
  ASSERT_NE(context->subjectSignalStack, nullptr);
  EXPECT_EQ(context->subjectSignalStack->referenceCount, 1u);
  EXPECT_EQ(context->subjectSignalStack->stack.stackPointer, 0u);
  // The value 2 is SS_DISABLE on Linux: a new thread starts without an alternate signal stack,
  // which is why pointer and size are 0 as well.
  EXPECT_EQ(context->subjectSignalStack->stack.flags, 2u);
  EXPECT_EQ(context->subjectSignalStack->stack.size, 0u);
  ASSERT_NE(context->signalActions, nullptr);
  EXPECT_EQ(context->signalActions->referenceCount, 1u);
  // The comparison uses a record cleared with memset, so padding bytes are zero on this side too
  // and memcmp can compare whole records.
  SubjectSignalAction zero;
  std::memset(&zero, 0, sizeof zero);
  for (const SubjectSignalAction& entry : context->signalActions->entries) {
    ASSERT_EQ(0, std::memcmp(&entry, &zero, sizeof zero));
  }
  ASSERT_NE(context->descriptorTable, nullptr);
  EXPECT_EQ(context->descriptorTable->referenceCount, 1u);
  EXPECT_EQ(context->descriptorTable->slotCount, 0u);
  EXPECT_EQ(context->descriptorTable->tableLock, 0u);
  ASSERT_NE(context->ptraceStatus, nullptr);
  EXPECT_EQ(context->ptraceStatus->tracerId, -1);
  ASSERT_NE(context->ptraceStatus->traceeMap, nullptr);
  EXPECT_EQ(context->ptraceStatus->traceeMap->bucketCount, 73u);
  EXPECT_EQ(context->ptraceStatus->traceeMap->count, 0u);
  EXPECT_TRUE(context->argvManager.arguments.isEmpty());
  ASSERT_NE(context->argvManager.nodePool, nullptr);
  EXPECT_EQ(context->argvManager.nodePool->arraysHead, context->argvManager.nodePool->arraysTail);
  EXPECT_NE(context->pendingSignals.nodePool, nullptr);
  delete context;
}

// Runs its tests once per register word order. The order is a global, so it is saved before and
// put back after each test; otherwise the last parameter would leak into tests that expect the
// previous setting.
class InheritanceTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    savedSwapMode = swapMode;
    swapMode = GetParam();
  }
  void TearDown() override { swapMode = savedSwapMode; }
  std::uint32_t savedSwapMode = SWAP_MODE_NATURAL;
};

// Separates three groups of state: what a child copies by value, what it keeps as its own, and
// what it shares by reference count. It then undoes the sharing step by step and checks that the
// parent gets its counts back.
TEST_P(InheritanceTest, ChildCopiesStateAndSharesTables) {
  ThreadContext* parent = newContext();
  // Gives the registers differing values, 0x01020304 for the first and 0x02040608 for the second,
  // so a copy that is shifted or cut short cannot compare equal.
  for (std::uint32_t i = 0; i < LAST_VALUE_RegisterID; ++i) parent->registers[i] = 0x01020304u * (i + 1);
  // The parent's spill area is made non-zero because the child's has to stay zero: spilled values
  // are not inherited.
  for (std::uint32_t i = 0; i < SPILL_SLOT_COUNT; ++i) parent->spillArea[i] = 0xfeedu;
  parent->ownStackBase = 0x7000000;
  parent->ownStackSize = 0x10000;
  HostSignalSet::add(parent->subjectSignalMask, SIGUSR1);
  HostSignalSet::add(parent->subjectSignalMask, 33);
  // A made-up address: the test compares the pointer in parent and child and does not follow it.
  parent->serverChannel = reinterpret_cast<QuenlarkServerChannel*>(0x1234);
  parent->isListenerThread = 1;
  parent->clearChildTid = 0x0804a000;
  parent->processRelation = 1;
  for (int e = 0; e < 32; ++e) parent->gdt[e][1] = 0x100u + e;
  bool chainsDestroyed = false;
  parent->handlerChains = new TrackedChainTable(&chainsDestroyed);

  ThreadContext* child = newContext();
  // Both contexts were made on this thread and already carry the same id. Overwriting the child's
  // is what lets the check below prove that inheritFrom() copies it.
  child->threadId = DESTROYED_THREAD_ID;
  SubjectFileDescriptorTable* childOwnTable = child->descriptorTable;
  (void)childOwnTable;
  // The child already owns tables from its own initialise(). They give way here to the parent's,
  // whose counts rise from 1 to 2.
  child->inheritFrom(parent);

  EXPECT_EQ(child->threadId, parent->threadId);
  EXPECT_EQ(0, std::memcmp(child->registers, parent->registers, sizeof parent->registers));
  for (std::uint32_t word : child->spillArea) ASSERT_EQ(word, 0u);
  EXPECT_EQ(child->ownStackBase, 0x7000000u);
  EXPECT_EQ(child->ownStackSize, 0x10000u);
  EXPECT_TRUE(HostSignalSet::contains(child->subjectSignalMask, SIGUSR1));
  EXPECT_TRUE(HostSignalSet::contains(child->subjectSignalMask, 33));
  EXPECT_EQ(child->serverChannel, parent->serverChannel);
  EXPECT_EQ(child->isListenerThread, 1);
  EXPECT_EQ(child->clearChildTid, 0x0804a000u);
  EXPECT_EQ(child->processRelation, 1u);
  EXPECT_EQ(0, std::memcmp(child->gdt, parent->gdt, sizeof parent->gdt));
  // These three objects stay separate although the registers and tables were taken over: the
  // interpreter, the signal stack record and the ptrace status belong to one thread.
  EXPECT_NE(child->interpreter, parent->interpreter);
  EXPECT_NE(child->subjectSignalStack, parent->subjectSignalStack);
  EXPECT_NE(child->ptraceStatus, parent->ptraceStatus);

  EXPECT_EQ(child->handlerChains, parent->handlerChains);
  EXPECT_EQ(child->signalActions, parent->signalActions);
  EXPECT_EQ(child->descriptorTable, parent->descriptorTable);
  EXPECT_EQ(parent->handlerChains->referenceCount, 2u);
  EXPECT_EQ(parent->signalActions->referenceCount, 2u);
  EXPECT_EQ(parent->descriptorTable->referenceCount, 2u);

  // A sigaction on one thread shows on the other while the table is shared.
  child->getSignalActionEntry(SIGUSR2)->handler = 0x08048100;
  EXPECT_EQ(parent->getSubjectHandler(SIGUSR2), 0x08048100u);

  // The vfork child's private copies give the parent its counts back.
  child->copyHandlerChains(parent);
  // This call replaces the shared descriptor table with a private one, while the calls around it
  // do the same for the handler chains and the signal actions. Each drops one reference, so the
  // three counts go from 2 back to 1.
  child->initialiseFromParent(parent);
  child->copySignalActions(parent);
  EXPECT_EQ(parent->handlerChains->referenceCount, 1u);
  EXPECT_EQ(parent->signalActions->referenceCount, 1u);
  EXPECT_EQ(parent->descriptorTable->referenceCount, 1u);
  EXPECT_NE(child->signalActions, parent->signalActions);
  EXPECT_NE(child->descriptorTable, parent->descriptorTable);
  // The private table starts with the contents of the shared one, so the handler set while sharing
  // is still there. The next write goes to the copy and must not reach the parent.
  EXPECT_EQ(child->getSubjectHandler(SIGUSR2), 0x08048100u);
  child->setSubjectHandler(SIGUSR2, SUBJECT_SIG_IGN);
  EXPECT_EQ(parent->getSubjectHandler(SIGUSR2), 0x08048100u);

  // The child no longer refers to the tracked table, so its deletion must leave the table alive.
  // The parent holds the last reference, and deleting it ends the table.
  delete child;
  EXPECT_FALSE(chainsDestroyed);
  delete parent;
  EXPECT_TRUE(chainsDestroyed);
}

// Deletes the parent first, the reverse of the usual order: the shared table has to survive on the
// child's reference alone and go when that one is dropped.
TEST_P(InheritanceTest, LastReferenceDestroysTheSharedTable) {
  ThreadContext* parent = newContext();
  ThreadContext* child = newContext();
  bool destroyed = false;
  // A bare counted object is enough because this test shares the chains without copying them; the
  // test that copies uses a real chain table.
  parent->handlerChains = new Tracked(&destroyed);
  child->inheritFrom(parent);
  delete parent;
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(child->handlerChains->referenceCount, 1u);
  delete child;
  EXPECT_TRUE(destroyed);
}

// The first tag word becomes the upper half of the 64-bit tag and the second the lower half:
// 0x0000f000 and 0x00000093 give 0x0000f00000000093. The words are written through the accessor,
// so the result has to be the same in both word orders.
TEST_P(InheritanceTest, CurrentStateComesFromTheTagWordsAndEip) {
  ThreadContext* context = newContext();
  writeRegisterWord(context->registers, REG_COMPTAG1, 0x0000f000);
  writeRegisterWord(context->registers, REG_COMPTAG2, 0x00000093);
  writeRegisterWord(context->registers, REG_EIP, 0x08048074);
  EXPECT_EQ(getThreadCompatibilityTag(context).value(), 0x0000f00000000093ull);
  SubjectExecutionState state;
  compatibilityTagFromThreadContext(&state, context);
  EXPECT_EQ(state.tag.value(), 0x0000f00000000093ull);
  EXPECT_EQ(state.address, 0x08048074u);
  delete context;
}

INSTANTIATE_TEST_SUITE_P(BothOrders, InheritanceTest, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

// Copying a descriptor table duplicates the slot array but not the descriptors behind it: both
// arrays point at the same objects, and each object counts its holders.
TEST(ThreadContextTest, DescriptorTableCopySharesTheParentsEntries) {
  ThreadContext* parent = newContext();
  SubjectFileDescriptorTable* table = parent->descriptorTable;
  table->slotCount = 4;
  // calloc leaves slots 0 and 2 null, and the copy has to carry these gaps over without touching a
  // count through them.
  table->slots = static_cast<SubjectFileDescriptor**>(std::calloc(4, sizeof(SubjectFileDescriptor*)));
  // The first member is the reference count. It starts at 1 for the parent's table and becomes 2
  // once the child's table points here too.
  table->slots[1] = new SubjectFileDescriptor{1, 5};
  table->slots[3] = new SubjectFileDescriptor{1, 7};
  ThreadContext* child = newContext();
  child->initialiseFromParent(parent);
  ASSERT_EQ(child->descriptorTable->slotCount, 4u);
  EXPECT_EQ(child->descriptorTable->slots[0], nullptr);
  EXPECT_EQ(child->descriptorTable->slots[1], table->slots[1]);
  EXPECT_EQ(child->descriptorTable->slots[2], nullptr);
  EXPECT_EQ(table->slots[1]->referenceCount, 2u);
  EXPECT_EQ(table->slots[3]->referenceCount, 2u);
  // The parent's lock word reads 0, so the copy does not leave the table locked behind it.
  EXPECT_EQ(table->tableLock, 0u);
  delete child;
  EXPECT_EQ(table->slots[1]->referenceCount, 1u);
  delete parent;
}

// What a context's destruction hands back, counted on the way to the real release.
struct Releases {
  static inline int processParts = 0;
  static inline int interpreters = 0;
  // Holds the real release function, so that the counting version can still hand the work on and
  // nothing leaks.
  static inline void (*releaseParts)(ThreadContext*) = nullptr;
  static inline void (*deleteInterpreter)(X86VoskInterpreter*) = nullptr;
  static void countParts(ThreadContext* context) {
    ++processParts;
    releaseParts(context);
  }
  static void countInterpreter(X86VoskInterpreter* interpreter) {
    // A null interpreter is passed on but not counted, so the tally stands for interpreters that
    // really existed.
    if (interpreter != nullptr) ++interpreters;
    deleteInterpreter(interpreter);
  }
};

TEST(ThreadContextTest, DestructionReleasesWhatInitialiseMadeOnceAndNothingBefore) {
  // The real functions have to be saved before the links are replaced. Saved afterwards, the
  // pointers would lead back to the counters, which would then call themselves without end.
  Releases::releaseParts = MachineStateLinks::releaseProcessParts;
  Releases::deleteInterpreter = MachineStateLinks::deleteInterpreter;
  ScopedLink parts(MachineStateLinks::releaseProcessParts, &Releases::countParts);
  ScopedLink interpreters(MachineStateLinks::deleteInterpreter, &Releases::countInterpreter);

  // Never initialised (the listener's context before it is set up): nothing to release.
  Releases::processParts = Releases::interpreters = 0;
  delete new ThreadContext();
  EXPECT_EQ(Releases::processParts, 0);
  EXPECT_EQ(Releases::interpreters, 0);

  // Initialised, its members destroyed, then the context: each released once.
  ThreadContext* context = newContext();
  SubjectFileDescriptorTable* table = context->descriptorTable;
  table->slotCount = 1;
  table->slots = static_cast<SubjectFileDescriptor**>(std::calloc(1, sizeof(SubjectFileDescriptor*)));
  // Starts with two references, one for the table slot and one for the test. Destruction takes
  // away one, so the object survives and its count can still be read before the test deletes it.
  SubjectFileDescriptor* heldElsewhere = new SubjectFileDescriptor{2, 5};
  table->slots[0] = heldElsewhere;
  // destroyMembers() releases the objects and sets the pointers to null. The delete that follows
  // goes over the same members again, and those nulls keep it from releasing anything twice: the
  // tallies stay at 1.
  context->destroyMembers();
  EXPECT_EQ(Releases::processParts, 1);
  EXPECT_EQ(Releases::interpreters, 1);
  EXPECT_EQ(heldElsewhere->referenceCount, 1u);
  EXPECT_EQ(context->descriptorTable, nullptr);
  EXPECT_EQ(context->ptraceStatus, nullptr);
  EXPECT_EQ(context->signalActions, nullptr);
  delete context;
  EXPECT_EQ(Releases::processParts, 1);
  EXPECT_EQ(Releases::interpreters, 1);
  EXPECT_EQ(heldElsewhere->referenceCount, 1u);
  delete heldElsewhere;
}

TEST(SignalActionTest, RecordsAndTableAccessors) {
  ThreadContext* context = newContext();
  for (int s = 0; s < SubjectSignalActionTable::ENTRY_COUNT; ++s) ASSERT_EQ(context->getSubjectHandler(s), 0u);
  EXPECT_EQ(context->getSubjectSignalStackFlags(), 2u);

  // The pointer leads into the live table, so the handler stored by setSubjectHandler() shows
  // through it. That call replaces the handler alone; the flags and the restorer set here must
  // survive.
  SubjectSignalAction* entry = context->getSignalActionEntry(SIGTERM);
  entry->flags = SUBJECT_SA_RESETHAND | SUBJECT_SA_ONSTACK;
  entry->restorer = 0x0804f000;
  context->setSubjectHandler(SIGTERM, 0x08048800);
  EXPECT_EQ(entry->handler, 0x08048800u);
  EXPECT_EQ(entry->flags, SUBJECT_SA_RESETHAND | SUBJECT_SA_ONSTACK);
  EXPECT_EQ(entry->restorer, 0x0804f000u);

  // The rows build on one another: a row sets one field and expects the others as earlier rows
  // left them. After the second step, for instance, the pointer is 0xbf000000, the flags are still
  // 2 and the size is 0x2000.
  const struct {
    void (BaseThreadContext::*set)(std::uint32_t);
    std::uint32_t value;
    std::uint32_t pointer, flags, size;
  } steps[] = {
      {&BaseThreadContext::setSubjectSignalStackPointer, 0xbf000000, 0xbf000000, 2, 0},
      {&BaseThreadContext::setSubjectSignalStackSize, 0x2000, 0xbf000000, 2, 0x2000},
      {&BaseThreadContext::setSubjectSignalStackFlags, 0, 0xbf000000, 0, 0x2000},
  };
  for (const auto& step : steps) {
    (context->*step.set)(step.value);
    EXPECT_EQ(context->getSubjectSignalStackPointer(), step.pointer);
    EXPECT_EQ(context->getSubjectSignalStackFlags(), step.flags);
    EXPECT_EQ(context->getSubjectSignalStackSize(), step.size);
  }
  // Read as raw 32-bit words, the record has the layout of the 32-bit x86 stack_t: pointer, flags,
  // size. That puts the size at index 2.
  const std::uint32_t* raw = static_cast<const std::uint32_t*>(context->getSubjectSignalStack());
  EXPECT_EQ(raw[0], 0xbf000000u);
  EXPECT_EQ(raw[2], 0x2000u);
  // A count of 0 shows that the accessors above leave no lock registered as held by this thread.
  EXPECT_EQ(context->heldLockCount, 0);
  delete context;
}

// Deferred host signals: the recorder sees them in order with every host signal blocked.
struct DeliveryRecord {
  int signal;
  int value;
  bool allBlocked;
  std::uint64_t firstRegister;
};
// At file scope because the dispatch hook is a plain function pointer without room for a context
// argument. A test has to clear it before it starts.
std::vector<DeliveryRecord> deliveries;

// Stands in for the host signal dispatch. With a null set pthread_sigmask changes nothing and
// reports the current mask, of which four members are sampled: two ordinary signals, a fault
// signal and a real-time one.
void recordDelivery(int signal, siginfo_t* info, ExceptionState* state) {
  sigset_t current;
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  bool allBlocked = sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGUSR1) == 1 &&
                    sigismember(&current, SIGSEGV) == 1 && sigismember(&current, SIGRTMIN + 4) == 1;
  deliveries.push_back({signal, info->si_value.sival_int, allBlocked, state->getGpr(1)});
}

// Queues a record as if a host signal had arrived while a lock was held. The record comes from the
// context's own supply, and appending at the tail keeps the order of arrival.
void appendDeferred(BaseThreadContext* context, int signal, int value) {
  DeferredSignal* node = context->deferredRecords->take();
  std::memset(node->info, 0, sizeof(siginfo_t));
  node->info->si_signo = signal;
  node->info->si_value.sival_int = value;
  std::memset(node->hostContext, 0, sizeof(ucontext_t));
  // Plants a recognisable value in the saved host register 1, 0x1002 for value 2. The recorder
  // reads it back through getGpr(1), which proves that the deferred context travels with its
  // signal.
  static_cast<ucontext_t*>(node->hostContext)->uc_mcontext.gp_regs[1] = 0x1000u + value;
  // Walks the links themselves and not the nodes, so an empty list needs no special case: the tail
  // is then the list head.
  DeferredSignal** tail = &context->deferredSignals;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

TEST(ThreadContextTest, DeferredSignalsAreDeliveredInOrderWithSignalsBlocked) {
  ThreadContext* context = newContext();
  deliveries.clear();
  // The hook is global, so the previous function is kept for putting back.
  void (*saved)(int, siginfo_t*, ExceptionState*) = MachineStateLinks::hostSignalDispatch;
  MachineStateLinks::hostSignalDispatch = &recordDelivery;
  // The host keeps 64 signals: only the first word of a set is filled in.
  sigset_t before;
  std::memset(&before, 0, sizeof before);
  pthread_sigmask(SIG_SETMASK, nullptr, &before);

  appendDeferred(context, SIGUSR1, 1);
  appendDeferred(context, SIGALRM, 2);
  appendDeferred(context, SIGUSR1, 3);
  // Signals deferred under two nested locks come out at the outer release.
  quenlarkStaticLock_t outer = 0;
  quenlarkStaticLock_t inner = 0;
  acquireStaticLock(&outer, context);
  acquireStaticLock(&inner, context);
  // The outer lock is still held after this release, so nothing may be delivered yet. Delivery
  // starts when the held count returns to zero.
  releaseStaticLock(&inner, context);
  EXPECT_TRUE(deliveries.empty());
  releaseStaticLock(&outer, context);

  // Put back ahead of the first ASSERT, since a failing ASSERT leaves the test at once and would
  // leave the recorder installed for later tests.
  MachineStateLinks::hostSignalDispatch = saved;
  ASSERT_EQ(deliveries.size(), 3u);
  const int expectedSignals[] = {SIGUSR1, SIGALRM, SIGUSR1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(deliveries[i].signal, expectedSignals[i]);
    EXPECT_EQ(deliveries[i].value, i + 1);
    EXPECT_TRUE(deliveries[i].allBlocked);
    EXPECT_EQ(deliveries[i].firstRegister, 0x1001u + i);
  }
  EXPECT_EQ(context->deferredSignals, nullptr);
  sigset_t after;
  std::memset(&after, 0, sizeof after);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // Delivery runs with signals blocked, so the thread's mask has to be restored afterwards.
  EXPECT_EQ(before.__val[0], after.__val[0]);
  delete context;
}

// msync fails with ENOMEM on an unmapped range, so its result tells whether a page exists without
// reading or writing it. It needs a page-aligned address, hence the rounding: 0x12345 becomes
// 0x12000.
bool isMapped(void* address) {
  return msync(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095}), 1,
               MS_ASYNC) == 0;
}

TEST(AlternateStackTest, InstalledWithGuardsAndRemovedWithItsContext) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // One guard page lies on either side of the 0x80000 usable bytes. With 4096-byte pages that
  // makes 0x82000 in total, with 64 KiB pages 0xa0000.
  EXPECT_EQ(BaseThreadContext::targetSignalStackSize(), 0x80000 + 2 * page);
  ThreadContext* context = newContext();
  context->allocateAndUseAlternateTargetSignalStack();
  char* stack = static_cast<char*>(context->alternateTargetStack.ss_sp);
  // The mapping starts at a fixed address and its first page is the lower guard, so the usable
  // stack begins one page further up.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(stack), 0x20000000000u + page);
  EXPECT_EQ(context->alternateTargetStack.ss_size, 0x80000u);
  EXPECT_EQ(context->alternateTargetStack.ss_flags, 0);
  stack_t installed;
  ASSERT_EQ(0, sigaltstack(nullptr, &installed));
  EXPECT_EQ(installed.ss_sp, stack);
  EXPECT_EQ(installed.ss_size, 0x80000u);
  stack[0] = 1;
  stack[0x80000 - 1] = 1;
  // The write runs in a forked child, which dies on the guard page while the test goes on. The
  // next line does the same one byte past the upper end.
  EXPECT_EXIT(stack[-1] = 1, ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(stack[0x80000] = 1, ::testing::KilledBySignal(SIGSEGV), "");

  // Deletion has to withdraw the stack from the kernel as well as unmap it, or the thread would
  // still have a signal stack registered at an address that is gone. The guard below the stack
  // must go too.
  delete context;
  ASSERT_EQ(0, sigaltstack(nullptr, &installed));
  EXPECT_TRUE(installed.ss_flags & SS_DISABLE);
  EXPECT_FALSE(isMapped(stack));
  EXPECT_FALSE(isMapped(stack - page));
}

TEST(AlternateStackTest, ContextWithoutStackUnmapsNothing) {
  ThreadContext* context = newContext();
  // Memory where a stack would begin if the pointer were taken as set.
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  delete context;
  EXPECT_TRUE(isMapped(probe));
  munmap(probe, 4096);
}

}  // namespace
