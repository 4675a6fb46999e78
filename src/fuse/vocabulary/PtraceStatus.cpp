/*
 * Keeps one thread's ptrace emulation state: its tracer, its tracees, the queue of requests its
 * emulated wait consumes, and the register images published during a stop. Most virtual methods
 * here are defaults that return without waiting or sending. The non-virtual ones build on them, so
 * an override of waitForRestart or sendPtraceRequest also changes what stopBeforeEnd,
 * announceToTracer and the sends by thread id do. queueRequest fills the queue and
 * getNextPtraceRequest empties it, both changing it under the mutex with host signals blocked.
 */
#include "fuse/vocabulary/PtraceStatus.h"

#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utilities/common/ThreadSignals.h"

namespace {

constexpr std::uint32_t TRACEE_MAP_BUCKETS = 73;
// The words of the i386 user_regs_struct.
constexpr std::uint32_t USER_REGS_WORDS = 17;
// The debug registers' words of the user area.
constexpr std::uint32_t FIRST_DEBUG_OFFSET = 252;
// The offset of the last word, not the end of the range: 252 to 280 in steps of 4 gives eight
// words.
constexpr std::uint32_t LAST_DEBUG_OFFSET = 280;

// The mark of a signal the tracer let through, in the siginfo's last word.
constexpr std::uint32_t LET_THROUGH_MARK = 0x50747263;
constexpr std::size_t MARK_OFFSET = sizeof(siginfo_t) - sizeof(std::uint32_t);

static_assert(sizeof(struct rusage) == 144, "a request carries the host's 144-byte usage");

// Holds a status's mutex with every host signal blocked: the tracer's handlers take it too.
class BlockedMutexHold {
 public:
  explicit BlockedMutexHold(pthread_mutex_t* mutex) : mutex(mutex) {
    sigset_t all;
    sigfillset(&all);
    // Signals are blocked before the lock is taken: a handler interrupting this thread while it
    // held the mutex would wait for it forever.
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_mutex_lock(mutex);
  }
  ~BlockedMutexHold() {
    // The unlock comes before the old mask returns, since a pending signal may run its handler as
    // soon as it is unblocked.
    pthread_mutex_unlock(mutex);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  BlockedMutexHold(const BlockedMutexHold&) = delete;
  BlockedMutexHold& operator=(const BlockedMutexHold&) = delete;

 private:
  pthread_mutex_t* mutex;
  sigset_t saved;
};

}  // namespace

bool PtraceStatus::stopHandlersInstalled = false;

void raiseThreadSingleStepTrap(ThreadContext* context, SubjectExecutionState state) {
  context->ptraceStatus->raiseSingleStepTrap(context, state);
}

// The two tracee maps exist from the start, so lookups need no null test; the request queue and
// its pool stay null until queueRequest makes them.
PtraceStatus::PtraceStatus()
    : tracerId(-1),
      options(0),
      newChildId(-1),
      syscallRestartMarked(0),
      restartSyscallNumber(0),
      requestQueue(nullptr),
      requestPool(nullptr),
      traceeMap(new Lite_Map<int, int>(TRACEE_MAP_BUCKETS)),
      traceeStartTimes(new Lite_Map<int, std::uint64_t>(TRACEE_MAP_BUCKETS)),
      flags(0),
      restartKind(0),
      skipNextSignalStop(0),
      signalStopInCall(0),
      restartKindBeforeCallStop(0),
      inBlockingWait(0),
      stoppedForTracer(0),
      restartSignal(0),
      signalDelivered(false),
      userRegs(nullptr),
      fpRegs(nullptr),
      siginfo(),
      childPid(0),
      stopRequested(false),
      firstStopToParent(false),
      tracerStartTime(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

PtraceStatus::~PtraceStatus() {
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
  // Queue and pool are made together, so one test covers both. The list holds only pointers, hence
  // requests nobody took are deleted one by one first, and the pool goes after the list that was
  // built on it.
  if (requestQueue != nullptr) {
    for (LiteListNode<PtraceRequest*>* node = requestQueue->head; node != nullptr; node = node->next)
      delete node->item;
    requestQueue->clear();
    delete requestQueue;
    delete requestPool;
  }
  delete traceeMap;
  delete traceeStartTimes;
}

void PtraceStatus::addTracee(int id, int process, std::uint64_t startTime) {
  traceeMap->findOrAdd(id) = process;
  traceeStartTimes->findOrAdd(id) = startTime;
}

// Each doDeleteFirst call is followed by a new lookup, so no entry of the id is left behind even
// if it was there more than once.
void PtraceStatus::forgetTracee(int id) {
  while (traceeMap->lookup(id) != nullptr) traceeMap->doDeleteFirst(id);
  while (traceeStartTimes->lookup(id) != nullptr) traceeStartTimes->doDeleteFirst(id);
}

// With a recorded start time of 5000, a present one of 5000 is the same tracee. 7000 means the id
// was reused: both maps drop it, and a later call already fails at the first lookup.
bool PtraceStatus::isSameTracee(int id, std::uint64_t startTimeNow) {
  if (traceeMap->lookup(id) == nullptr) return false;
  const std::uint64_t* recorded = traceeStartTimes->lookup(id);
  // Tested before startTimeNow, so a tracee of unknown start time counts as the same even when
  // startTimeNow is 0.
  if (recorded == nullptr || *recorded == 0) return true;
  // The entry stays in the maps here; only a different start time drops it.
  if (startTimeNow == 0) return false;
  if (startTimeNow == *recorded) return true;
  forgetTracee(id);
  return false;
}

int PtraceStatus::sendPtraceRequest(ThreadContext*, bool* error, void*, int, const PtraceMessage*, PtraceMessage*) {
  *error = true;
  // The error number is returned as a positive value, so a caller must look at *error to tell it
  // from a result.
  return ESRCH;
}

int PtraceStatus::sendPtraceRequestToThread(ThreadContext* context, bool* error, void* unused, int tid,
                                            const PtraceMessage* message, PtraceMessage* reply) {
  // If the map has thread 4321 run by process 4300, the message goes to 4300; a thread it does not
  // know is taken as its own process id.
  const int* process = traceeMap->lookup(tid);
  return sendPtraceRequest(context, error, unused, process != nullptr ? *process : tid, message, reply);
}

void PtraceStatus::queueRequest(PtraceRequest* request) {
  BlockedMutexHold hold(&mutex);
  // Tested with the mutex held, so two threads queueing a first request cannot each make a queue.
  if (requestQueue == nullptr) {
    requestPool = new LiteListPool<PtraceRequest*>();
    requestQueue = new RequestQueue(requestPool);
  }
  requestQueue->append(request);
}

bool PtraceStatus::hasQueuedRequest(int id, std::uint32_t kind) {
  if (requestQueue == nullptr) return false;
  BlockedMutexHold hold(&mutex);
  for (LiteListNode<PtraceRequest*>* node = requestQueue->head; node != nullptr; node = node->next) {
    if (node->item->threadId == id && node->item->kind == kind) return true;
  }
  return false;
}

// A wait for a process group (0 or below -1) gives false, even with tracees; getNextPtraceRequest
// treats such a pid as an internal error.
bool PtraceStatus::waitsForTracees(int pid) const {
  return pid == -1 ? traceeMap->size() != 0 : pid > 0 && hasTracee(pid);
}

PtraceStatus::PtraceRequest* PtraceStatus::getNextPtraceRequest(int pid) {
  if (requestQueue == nullptr || requestQueue->isEmpty()) return nullptr;
  BlockedMutexHold hold(&mutex);
  if (pid == 0 || pid < -1) reportInternalError("Function not implemented.");
  for (LiteListNode<PtraceRequest*>* node = requestQueue->head; node != nullptr; node = node->next) {
    PtraceRequest* request = node->item;
    // Requests are appended, so the oldest match wins. With STOPPED 4400, ATTACH 4500 and STOPPED
    // 4321 queued, a wait for 4321 takes the ATTACH first and the stop at the next call.
    if (pid == -1 || request->threadId == pid || request->kind == PtraceRequest::ATTACH) {
      requestQueue->remove(node);
      return request;
    }
  }
  return nullptr;
}

bool PtraceStatus::stopAtSyscallEntry(ThreadContext*, SubjectExecutionState*) { return false; }

bool PtraceStatus::stopAtSyscallExit(ThreadContext*, SubjectExecutionState*) { return false; }

void PtraceStatus::becomePtraced(ThreadContext*, ThreadContext*) {}

bool PtraceStatus::waitForRestart(ThreadContext*, Event) { return false; }

void PtraceStatus::waitForRestart(ThreadContext*, int, SubjectExecutionState*, int, siginfo_t*, bool* deliverSignal,
                                  bool* stateChanged) {
  *deliverSignal = false;
  *stateChanged = false;
}

int PtraceStatus::handleStopRequest(ThreadContext*, siginfo_t*) { return 0; }

void PtraceStatus::addPendingSignal(ThreadContext* context, const siginfo_t* info) {
  // The mask comes back when the interrupt has been delivered (the run mask).
  sigset_t before;
  // Blocking comes before the test below, so no handler on this thread can make another signal
  // pending between the test and the store.
  SignalManagerAboveOS::blockAllSignals(&before);
  // There is room for one pending signal only; a second would overwrite the first.
  if (context->interruptPending != 0) reportInternalError("Function not implemented.");
  context->pendingInterruptInfo = *info;
  context->interruptPending = 1;
}

void PtraceStatus::markLetThrough(siginfo_t* info) {
  // Copied as bytes because siginfo_t has no member for this word; in a 128-byte siginfo it is
  // bytes 124 to 127.
  std::memcpy(reinterpret_cast<unsigned char*>(info) + MARK_OFFSET, &LET_THROUGH_MARK, sizeof LET_THROUGH_MARK);
}

bool PtraceStatus::wasLetThrough(const siginfo_t* info) {
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(info) + MARK_OFFSET, sizeof word);
  return word == LET_THROUGH_MARK;
}

void PtraceStatus::clearLetThroughMark(siginfo_t* info) {
  std::memset(reinterpret_cast<unsigned char*>(info) + MARK_OFFSET, 0, sizeof LET_THROUGH_MARK);
}

int PtraceStatus::peekUser(std::uint32_t offset, std::uint32_t* word) const {
  // Comes first, so even the debug registers give EIO while no image is published.
  if (userRegs == nullptr) return EIO;
  // The debug registers: none is ever set, as only 0 may be written there.
  if (offset >= FIRST_DEBUG_OFFSET && offset <= LAST_DEBUG_OFFSET && offset % sizeof(std::uint32_t) == 0) {
    *word = 0;
    return 0;
  }
  // The last word starts at 64, so 65 is already refused. An unaligned debug offset such as 254
  // also ends here.
  if (offset > sizeof(std::uint32_t) * (USER_REGS_WORDS - 1)) return EIO;
  std::uint32_t value;
  // Offset 62 reads the word at 60.
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(userRegs) + (offset & ~3u), sizeof value);
  *word = value;
  return 0;
}

int PtraceStatus::pokeUser(std::uint32_t offset, std::uint32_t word) {
  // Stricter than peekUser: an unaligned offset such as 62 is refused, not rounded down, and no
  // offset above 64 is accepted.
  if (userRegs == nullptr || offset % sizeof(std::uint32_t) != 0 ||
      offset > sizeof(std::uint32_t) * (USER_REGS_WORDS - 1))
    return EIO;
  std::memcpy(reinterpret_cast<unsigned char*>(userRegs) + offset, &word, sizeof word);
  return 0;
}

void PtraceStatus::lockForRequest(sigset_t* saved) {
  // Takes the old mask when the caller does not want it. That mask is then lost, and
  // unlockAfterRequest with null leaves the signals blocked.
  sigset_t own;
  SignalManagerAboveOS::blockAllSignals(saved != nullptr ? saved : &own);
  pthread_mutex_lock(&mutex);
}

void PtraceStatus::unlockAfterRequest(const sigset_t* saved) {
  pthread_mutex_unlock(&mutex);
  if (saved != nullptr) SignalManagerAboveOS::restoreAllSignals(saved);
}

void PtraceStatus::stopBeforeEnd(ThreadContext* context, int waitStatus) {
  if (!isTraced() || (options & PTRACE_O_TRACEEXIT) == 0) return;
  // Set before the stop, because the tracer may ask for the event message during it. An exit with
  // code 3 gives 0x300.
  childPid = waitStatus;
  waitForRestart(context, EXIT_EVENT);
}

void PtraceStatus::notifyAllTracees(ThreadContext*) {}

void PtraceStatus::waitForChildPid(ThreadContext*, int) {}

void PtraceStatus::detachTracer(ThreadContext*) { tracerId = -1; }

void PtraceStatus::notifyTracerOfChild(ThreadContext*, int, int) {}

bool PtraceStatus::announceToTracer(ThreadContext* context, SubjectExecutionState* state) {
  // The tracer has to hear of the thread first: the wait below ends only when the tracer acts on
  // it.
  notifyTracerOfChild(context, static_cast<int>(getpid()), static_cast<int>(context->threadId));
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  bool deliverSignal = false;
  bool stateChanged = false;
  waitForRestart(context, NEW_CHILD_STOP, state, 0, &info, &deliverSignal, &stateChanged);
  return stateChanged;
}

void PtraceStatus::notifyTracerOfEnd(ThreadContext*, int) {}

void PtraceStatus::attachToChildren(ThreadContext*) {}

bool PtraceStatus::dealWithPtraceRequests(ThreadContext*, int, SyscallReturn*, int*, struct rusage*) { return false; }

bool PtraceStatus::dealWithPtracedChildEvents(ThreadContext*, int, int) { return false; }

SyscallReturn PtraceStatus::sendPtraceRequestToThread(ThreadContext* context, SyscallError error, int tid,
                                                      int request) {
  PtraceMessage message;
  // Fields not set below reach the tracee as zero.
  std::memset(&message, 0, sizeof message);
  message.type = static_cast<std::uint32_t>(request);
  message.senderId = static_cast<std::uint32_t>(getThreadId());
  message.targetId = tid;
  bool failed = false;
  const int result = sendPtraceRequestToThread(context, &failed, nullptr, tid, &message, nullptr);
  // The flag decides: ESRCH with failed set goes through error.fail, while the same number without
  // it is an ordinary result.
  return failed ? error.fail(result) : result;
}

void PtraceStatus::raiseSingleStepTrap(ThreadContext* context, SubjectExecutionState state) {
  if (theExceptionMechanism == nullptr) return;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGTRAP;
  info.si_code = TRAP_TRACE;
  theExceptionMechanism->raiseSubjectSignal(context, &info, state, state);
}

int PtraceStatus::addEventToWaitStatus(ThreadContext*, Event event, int status) const {
  struct EventCode {
    std::uint32_t option;
    int code;
  };
  // Indexed by Event, so the rows must keep the order of the enum.
  static const EventCode codes[] = {
      {PTRACE_O_TRACESYSGOOD, 0x80}, {PTRACE_O_TRACEFORK, 0x100}, {PTRACE_O_TRACEVFORK, 0x200},
      {PTRACE_O_TRACECLONE, 0x300},  {PTRACE_O_TRACEEXEC, 0x400}, {PTRACE_O_TRACEVFORKDONE, 0x500},
      {PTRACE_O_TRACEEXIT, 0x600},
  };
  const EventCode& code = codes[event];
  // Status 5 (SIGTRAP) at FORK_EVENT becomes 0x105 under PTRACE_O_TRACEFORK and stays 5 without
  // it.
  return (options & code.option) != 0 ? status | code.code : status;
}
