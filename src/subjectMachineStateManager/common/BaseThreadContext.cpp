/*
 * Sets up, copies and tears down a thread's machine state, and delivers the signals deferred while
 * it holds locks. A new context is initialised with zeroed registers and its own signal tables;
 * the inherit, copy and share methods then replace those tables with a parent's or with private
 * copies. Shared tables are reference-counted, and the field accessors take the table's lock. When
 * the held-lock count drops to 0, handleSignals is called if a signal is waiting.
 */
#include "subjectMachineStateManager/common/BaseThreadContext.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

std::uint32_t callingThreadId() { return static_cast<std::uint32_t>(hostThreadId()); }

}  // namespace

namespace lockHolding {

std::uint32_t lockOwnerOf(const BaseThreadContext* context) { return context->threadId; }

// The count and the deferred list are shared only with signal handlers of the same
// thread: a compiler fence keeps the count's update in front of the list's read, so that a
// signal deferred just before the count reached 0 is seen here.
void raiseHeldLockCount(BaseThreadContext* context) {
  context->heldLockCount = context->heldLockCount + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void lowerHeldLockCount(BaseThreadContext* context) {
  context->heldLockCount = context->heldLockCount - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // With two locks held, the first release takes the count from 2 to 1 and delivers nothing; the
  // second reaches 0 and handles what was deferred meanwhile.
  if (context->heldLockCount == 0 && context->deferredSignals != nullptr) context->handleSignals();
}

}  // namespace lockHolding

void* BaseThreadContext::operator new(std::size_t size) {
  void* memory = nullptr;
  // posix_memalign gives a 64-byte aligned block that free accepts, which is why operator delete
  // uses free. It returns its error code instead of setting errno, so the result is what gets
  // reported.
  int result = posix_memalign(&memory, 64, size);
  if (result != 0) reportInternalError("Failed to allocate new BaseThreadContext, ret was %d\n", result);
  return memory;
}

void BaseThreadContext::operator delete(void* memory) { std::free(memory); }

BaseThreadContext::BaseThreadContext()
    : currentPartition(nullptr),
      originalContext(nullptr),
      interruptedState(),
      inTranslator(1),
      interruptPending(0),
      temporaryMaskActive(0),
      isSignalContext(0),
      ownStackBase(0),
      ownStackSize(0),
      threadId(0),
      pendingSignals(),
      restartRequested(0),
      deferredSignals(nullptr),
      deferredRecords(new DeferredSignalRecords()),
      heldLockCount(0),
      handlerChains(nullptr),
      interpreter(nullptr),
      inNativeSyscall(1),
      syscallFailedWhenInterrupted(0),
      syscallInterrupted(0),
      handlerEndedNativeCall(0),
      subjectAccessFault(0),
      resumeBeforeInterrupt(0),
      xmmArea(registers) {
  restartRecord.restartAddress = NO_RESTART_ADDRESS;
  restartRecord.restartTag = X86CompatibilityTag();
  restartRecord.restartAfterFault = 0;
  HostSignalSet::clear(subjectSignalMask);
  HostSignalSet::clear(temporarySubjectSignalMask);
  // A null ss_sp means no alternate stack is mapped; releaseBaseResources relies on it to skip the
  // unmapping.
  alternateTargetStack.ss_sp = nullptr;
  alternateTargetStack.ss_flags = 0;
  alternateTargetStack.ss_size = 0;
}

BaseThreadContext::~BaseThreadContext() {
  releaseBaseResources(threadId);
  delete deferredRecords;
}

// The cast is unchecked, so an object these methods run on must really be a ThreadContext.
ThreadContext* BaseThreadContext::asThreadContext() { return static_cast<ThreadContext*>(this); }

void BaseThreadContext::initialise() {
  std::memset(registers, 0, sizeof registers);
  std::memset(spillArea, 0, sizeof spillArea);
  interpreter = MachineStateLinks::createInterpreter(asThreadContext());
  ownStackBase = 0;
  ownStackSize = 0;
  ThreadContext* self = asThreadContext();
  // The two pointers are overwritten without dropping a former reference, so initialise belongs
  // before any sharing or copying of these tables.
  self->subjectSignalStack = new SubjectSignalStack();
  self->signalActions = new SubjectSignalActionTable();
}

// Makes this context a duplicate of the parent's thread state, thread id included. The registers
// are copied, but the handler chains are shared by reference; spill area, alternate target stack
// and pending signals are not taken over.
void BaseThreadContext::copyMachineState(BaseThreadContext* parent) {
  threadId = parent->threadId;
  std::memcpy(registers, parent->registers, sizeof registers);
  ownStackBase = parent->ownStackBase;
  ownStackSize = parent->ownStackSize;
  subjectSignalMask = parent->subjectSignalMask;
  dropReferenceIn(handlerChains, this);
  if (parent->handlerChains != nullptr) {
    parent->handlerChains->addReference(this);
    handlerChains = parent->handlerChains;
  }
}

// Shares the parent's signal actions, so a handler set through either context is seen by both;
// copySignalActions gives a separate table instead. The signal stack record is not shared here:
// that takes shareSubjectSignalStack.
void BaseThreadContext::inheritFrom(BaseThreadContext* parent) {
  copyMachineState(parent);
  ThreadContext* self = asThreadContext();
  ThreadContext* from = parent->asThreadContext();
  dropReferenceIn(self->signalActions, this);
  if (from->signalActions != nullptr) {
    from->signalActions->addReference(this);
    self->signalActions = from->signalActions;
  }
  self->serverChannel = from->serverChannel;
  self->isListenerThread = from->isListenerThread;
}

void BaseThreadContext::copyHandlerChains(BaseThreadContext* parent) {
  // The copy is finished before the old reference is dropped, since after copyMachineState both
  // contexts can hold the same table. A parent without a table leaves the new one as constructed.
  HandlerChainTable* copy = new HandlerChainTable();
  if (parent->handlerChains != nullptr) {
    const HandlerChainTable* from = static_cast<const HandlerChainTable*>(parent->handlerChains);
    for (int signal = 0; signal < HandlerChainTable::CHAIN_COUNT; ++signal) copy->chains[signal] = from->chains[signal];
  }
  dropReferenceIn(handlerChains, this);
  handlerChains = copy;
}

void BaseThreadContext::shareSubjectSignalStack(BaseThreadContext* other) {
  ThreadContext* self = asThreadContext();
  SubjectSignalStack* shared = other->asThreadContext()->subjectSignalStack;
  if (shared == nullptr || shared == self->subjectSignalStack) return;
  shared->addReference(this);
  dropReferenceIn(self->subjectSignalStack, this);
  self->subjectSignalStack = shared;
}

void BaseThreadContext::copySignalActions(BaseThreadContext* parent) {
  ThreadContext* self = asThreadContext();
  // After inheritFrom this context's table may be the parent's own, so it is copied before the
  // reference to it is dropped.
  SubjectSignalActionTable* copy = new SubjectSignalActionTable(parent->asThreadContext()->signalActions, this);
  dropReferenceIn(self->signalActions, this);
  self->signalActions = copy;
}

void BaseThreadContext::setRestartAddress(std::uint32_t address) {
  restartRecord.restartAddress = address;
  restartRecord.restartTag = X86CompatibilityTag();
}

void BaseThreadContext::deliverDeferredSignals(BaseThreadContext* context) {
  sigset_t all;
  sigset_t saved;
  if (sigemptyset(&all) != 0) reportInternalError("Cannot empty set.");
  if (sigfillset(&all) != 0) reportInternalError("Cannot fill signal.");
  // Signals that can be blocked are held back while the list is detached and worked through, so no
  // handler interrupts the walk and defers onto the same list. The caller's mask is put back at
  // the end.
  if (pthread_sigmask(SIG_SETMASK, &all, &saved) != 0) reportInternalError("Cannot Block signal.");
  DeferredSignal* node = context->deferredSignals;
  // Emptying the head first means a record deferred during a dispatch would start a new list,
  // apart from the one being walked.
  context->deferredSignals = nullptr;
  while (node != nullptr) {
    // The link is read before giveBack, after which the node is no longer ours.
    DeferredSignal* next = node->next;
    MachineStateLinks::hostSignalDispatch(node->info->si_signo, node->info,
                                          static_cast<ExceptionState*>(node->hostContext));
    context->deferredRecords->giveBack(node);
    node = next;
  }
  if (pthread_sigmask(SIG_SETMASK, &saved, nullptr) != 0) reportInternalError("Cannot UnBlock signal.");
}

std::size_t BaseThreadContext::targetSignalStackSize() { return TARGET_SIGNAL_STACK_BYTES + 2 * HostPage::size(); }

void BaseThreadContext::allocateAndUseAlternateTargetSignalStack() {
  std::size_t page = HostPage::size();
  HostMemory& host = hostMemory();
  void* mapping = host.map(TARGET_SIGNAL_STACK_HINT, targetSignalStackSize(), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) reportInternalError("Failed to allocate target signal stack");
  char* start = static_cast<char*>(mapping);
  const std::uint64_t address = reinterpret_cast<std::uint64_t>(start);
  // With 4096-byte pages, offsets 0 to 4095 are the lower guard, the stack starts at 4096, and the
  // upper guard starts at 4096 + TARGET_SIGNAL_STACK_BYTES. A failure here is reported, and the
  // stack is set up all the same.
  if (host.protect(address, page, PROT_NONE) != 0 ||
      host.protect(address + page + TARGET_SIGNAL_STACK_BYTES, page, PROT_NONE) != 0) {
    reportLogRecord("Failed to set red-zones on target signal stack");
  }
  alternateTargetStack.ss_sp = start + page;
  alternateTargetStack.ss_flags = 0;
  alternateTargetStack.ss_size = TARGET_SIGNAL_STACK_BYTES;
  // sigaltstack acts on the calling thread, so this has to run on the thread that will use the
  // stack.
  if (sigaltstack(&alternateTargetStack, nullptr) != 0) {
    reportInternalError("Failed to set alt stack for new thread %d", errno);
  }
}

void BaseThreadContext::releaseBaseResources(std::uint32_t formerThreadId) {
  dropReferenceIn(handlerChains, this);
  MachineStateLinks::deleteInterpreter(interpreter);
  interpreter = nullptr;
  if (alternateTargetStack.ss_sp != nullptr) {
    std::size_t page = HostPage::size();
    // The kernel's setting belongs to the calling thread, so it is disabled only when that is the
    // thread the stack was set for. It must be off before the unmapping, or a signal could be
    // delivered onto memory that is gone.
    if (formerThreadId == callingThreadId()) {
      alternateTargetStack.ss_flags = SS_DISABLE;
      sigaltstack(&alternateTargetStack, nullptr);
    }
    if (hostMemory().unmap(reinterpret_cast<std::uint64_t>(alternateTargetStack.ss_sp) - page,
                           alternateTargetStack.ss_size + 2 * page) != 0) {
      reportInternalError("Failed to unmap alternateTargetStack");
    }
    // Clearing ss_sp keeps a second call, such as the destructor's, from unmapping again.
    alternateTargetStack.ss_sp = nullptr;
  }
  pendingSignals.releaseNodePool();
}

SubjectSignalAction* BaseThreadContext::getSignalActionEntry(int signal) {
  // The pointer leads into a table other contexts may share and is given without taking its lock;
  // it must not outlive this context's reference to the table.
  return &asThreadContext()->signalActions->entries[signal];
}

std::uint32_t BaseThreadContext::getSubjectHandler(int signal) {
  SubjectSignalActionTable* table = asThreadContext()->signalActions;
  acquireStaticLock(&table->lock, this);
  std::uint32_t handler = table->entries[signal].handler;
  releaseStaticLock(&table->lock, this);
  return handler;
}

void BaseThreadContext::setSubjectHandler(int signal, std::uint32_t handler) {
  SubjectSignalActionTable* table = asThreadContext()->signalActions;
  acquireStaticLock(&table->lock, this);
  table->entries[signal].handler = handler;
  releaseStaticLock(&table->lock, this);
}

void* BaseThreadContext::getSubjectSignalStack() { return &asThreadContext()->subjectSignalStack->stack; }

namespace {

// The lock covers one field at a time, so reading pointer, flags and size in turn may mix values
// from before and after another thread's update.
template <typename Read>
std::uint32_t readStackField(BaseThreadContext* context, SubjectSignalStack* record, Read read) {
  acquireStaticLock(&record->lock, context);
  std::uint32_t value = read(record->stack);
  releaseStaticLock(&record->lock, context);
  return value;
}

void writeStackField(BaseThreadContext* context, SubjectSignalStack* record,
                     std::uint32_t SubjectSignalStack::Fields::*field, std::uint32_t value) {
  acquireStaticLock(&record->lock, context);
  record->stack.*field = value;
  releaseStaticLock(&record->lock, context);
}

}  // namespace

std::uint32_t BaseThreadContext::getSubjectSignalStackPointer() {
  return readStackField(this, asThreadContext()->subjectSignalStack, [](const auto& s) { return s.stackPointer; });
}
std::uint32_t BaseThreadContext::getSubjectSignalStackFlags() {
  return readStackField(this, asThreadContext()->subjectSignalStack, [](const auto& s) { return s.flags; });
}
std::uint32_t BaseThreadContext::getSubjectSignalStackSize() {
  return readStackField(this, asThreadContext()->subjectSignalStack, [](const auto& s) { return s.size; });
}
void BaseThreadContext::setSubjectSignalStackPointer(std::uint32_t value) {
  writeStackField(this, asThreadContext()->subjectSignalStack, &SubjectSignalStack::Fields::stackPointer, value);
}
void BaseThreadContext::setSubjectSignalStackFlags(std::uint32_t value) {
  writeStackField(this, asThreadContext()->subjectSignalStack, &SubjectSignalStack::Fields::flags, value);
}
void BaseThreadContext::setSubjectSignalStackSize(std::uint32_t value) {
  writeStackField(this, asThreadContext()->subjectSignalStack, &SubjectSignalStack::Fields::size, value);
}

namespace lockHolding {

// A thread about to wait for memoryMapLock leaves its partition: the holder may destroy
// partitions.
void leavePartitionToWait(BaseThreadContext* context) {
  // A thread already outside a partition keeps restartRequested as it was; one that leaves is
  // marked, since its partition may be gone after the wait.
  if (context->currentPartition != nullptr) {
    context->currentPartition = nullptr;
    context->restartRequested = 1;
  }
}

}  // namespace lockHolding
