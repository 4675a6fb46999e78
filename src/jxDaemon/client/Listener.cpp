/*
 * Runs the thread that reads the client socket, and holds the calls other threads use to steer it.
 * Control passes through state, guarded by stateLock: createThread waits until run has set itself
 * up, letStart opens the gate, suspend and resume park the loop, and TERMINATING ends it. Each
 * turn of the loop retries queued sends, drops stale partial messages, waits in ppoll and receives
 * at most one datagram, which routeIncomingData gives to a packet handler, a waiting request or
 * the reassembly map. A message is owned by the step that holds it, until it is discarded or
 * becomes a request's reply. stop joins the thread before it unmaps the stack.
 */
#include "jxDaemon/client/Listener.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

#include "errorManager/jx/common/DebugPrint.h"
#include "errorManager/jx/common/Report.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/client/WaitTime.h"
#include "jxDaemon/common/MessagePieces.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// Holds a mutex for the length of a block, so that a break or return in the middle still unlocks
// it. It serves pendingLock as well as stateLock.
class StateLockHold {
 public:
  explicit StateLockHold(pthread_mutex_t* lock) : lock(lock) { pthread_mutex_lock(lock); }
  ~StateLockHold() { pthread_mutex_unlock(lock); }

 private:
  pthread_mutex_t* lock;
};

// A pending message flattened into one allocation: the msghdr, one iovec, the address,
// the control data and the bytes of every part.
struct FlattenedMessage {
  // The header must stay the first member: the queue keeps only msghdr pointers, and std::free on
  // such a pointer has to free the whole allocation.
  msghdr header;
  iovec vector;
  sockaddr_un address;
  alignas(cmsghdr) unsigned char control[64];
  // The payload starts here and runs past the struct's end; the allocation adds the payload's
  // length to sizeof(FlattenedMessage).
  unsigned char data[1];
};

}  // namespace

Listener::Listener(int listenerSignal, std::int64_t pollTimeout)
    : listenerThreadId(-1),
      thread(),
      context(nullptr),
      listenerSignal(listenerSignal),
      startGateOpen(false),
      channel(nullptr),
      pollTimeout(pollTimeout),
      exited(false),
      state(CREATED),
      waitTime{0, 0},
      threadLive(false) {
  // A listenerSignal of 0 means no signal, and the set then stays empty.
  sigemptyset(&listenerSignalSet);
  if (listenerSignal != 0) sigaddset(&listenerSignalSet, listenerSignal);
  for (int i = 0; i < HANDLER_SLOTS; ++i) {
    handlers[i] = nullptr;
    handlerNames[i] = nullptr;
  }
  pthread_mutex_init(&stateLock, nullptr);
  pthread_cond_init(&stateCondition, nullptr);
  pthread_mutex_init(&pendingLock, nullptr);
  pthread_attr_init(&attributes);
}

// Ends the thread first, because the handlers, queues and context freed below are what it works
// with.
Listener::~Listener() {
  if (threadLive) {
    terminateAndWaitForExit();
    stop(true);
  }
  for (int i = 0; i < HANDLER_SLOTS; ++i) delete handlers[i];
  // These were allocated with calloc as flattened messages, so one free releases header, address
  // and data together.
  for (msghdr* message : pendingSends) std::free(message);
  for (auto& entry : splitMessages) {
    discard(entry.second->message);
    delete entry.second;
  }
  // Until run installs its own context, this field points to the creator's, which is not ours to
  // delete. The recorded listener is cleared before the delete so that the links do not keep a
  // dangling pointer.
  if (context != nullptr && context->isListenerThread) {
    daemonClientLinks.recordListener(0, nullptr);
    delete context;
  }
  pthread_attr_destroy(&attributes);
}

// Takes stateLock, which the listener thread holds while a packet handler runs; a handler that
// called this would block on its own thread's lock.
void Listener::registerPacketHandler(PassthroughPacketHandler* handler, int id, const char* name) {
  if (id < 0 || id >= HANDLER_SLOTS) reportInternalError("handlerID out of valid range, update constant");
  StateLockHold hold(&stateLock);
  if (handlers[id] != nullptr) {
    reportLogRecord("handlerID already has a handler registered");
    delete handlers[id];
  }
  handlers[id] = handler;
  // Only the pointer is stored, so the name must outlive the listener; the standard handlers pass
  // string literals.
  handlerNames[id] = name;
}

void Listener::registerStandardHandlers() {
  if (PassthroughPacketHandler* handler = daemonClientLinks.makeProcPacketHandler()) {
    registerPacketHandler(handler, 0, "ProcPacketHandler");
  }
  if (PassthroughPacketHandler* handler = daemonClientLinks.makePtracePacketHandler()) {
    registerPacketHandler(handler, 1, "PtracePassthroughPacketHandler");
  }
}

// Returns after a handshake: run changes state from CREATED under stateLock and broadcasts. The
// thread then still waits at the start gate, so the creator can finish its own work before calling
// letStart.
void Listener::createThread(ThreadContext* creator) {
  {
    StateLockHold hold(&stateLock);
    // Set before the thread exists, because run takes its channel from this object; the context is
    // replaced by the thread's own during the handshake.
    context = creator;
    channel = creator->serverChannel;
    state = CREATED;
    exited = false;
  }
  CommonThreadManager::allocateStackForThread(&attributes, STACK_SIZE);
  int result;
  while ((result = pthread_create(&thread, &attributes, &Listener::threadBody, this)) == EAGAIN) sched_yield();
  if (result != 0) reportInternalError("Could not create the listener thread [ret=%d]", result);
  threadLive = true;
  // The state is tested under the lock, so a broadcast sent before this point is not missed: the
  // loop then finds the state already changed and does not wait.
  StateLockHold hold(&stateLock);
  while (state == CREATED) pthread_cond_wait(&stateCondition, &stateLock);
}

void Listener::letStart() {
  debugPrint("VXC-LT-ACCESS: Letting listener start running\n");
  StateLockHold hold(&stateLock);
  // The release store pairs with the acquire load in mayStart, which reads the gate without the
  // lock. Holding the lock here keeps the broadcast from falling between run's test of the gate
  // and its wait.
  startGateOpen.store(true, std::memory_order_release);
  pthread_cond_broadcast(&stateCondition);
}

bool Listener::mayStart() { return startGateOpen.load(std::memory_order_acquire); }

void Listener::waitUntilStarted() {
  while (state == CREATED) sched_yield();
}

// The listener keeps stateLock while it receives and routes a datagram, so getting the lock here
// means that the message in hand is finished. The thread then sees SUSPENDED before it reads
// again.
void Listener::suspend() {
  StateLockHold hold(&stateLock);
  state = SUSPENDED;
}

void Listener::resume() {
  StateLockHold hold(&stateLock);
  state = RUNNING;
  pthread_cond_broadcast(&stateCondition);
}

// Sets the state before sending the signal, so that the loop finds TERMINATING when its ppoll is
// interrupted. This waits for the thread to vanish but does not join it; stop does that.
void Listener::terminateAndWaitForExit() {
  {
    StateLockHold hold(&stateLock);
    state = TERMINATING;
    pthread_cond_broadcast(&stateCondition);
  }
  if (listenerThreadId <= 0) return;
  // ESRCH only says that the thread has already ended, which is the wanted result.
  if (tkillWithRetries(listenerThreadId, INTERP_ONLY_SIGNAL) != 0 && errno != ESRCH) {
    reportInternalError("signalThreadWithRetry tid %d failed, errno %d", listenerThreadId, errno);
  }
  while (tkillThread(listenerThreadId, 0) == 0) sched_yield();
}

// The stack may be unmapped only once the thread no longer runs on it, hence the join before
// munmap. A second call finds threadLive false and does nothing.
void Listener::stop(bool alreadyStopped) {
  if (!threadLive) return;
  if (!alreadyStopped) {
    // Asked to end and joined, not cancelled: the translator leaves the C library's
    // cancellation signal at its default action, which ends the process.
    {
      StateLockHold hold(&stateLock);
      waitTime = timespec{0, 0};
      state = TERMINATING;
      pthread_cond_broadcast(&stateCondition);
    }
    wakeFromWait();
    pthread_join(thread, nullptr);
  } else if (exited) {
    pthread_join(thread, nullptr);
  }
  // The stack's address and size come from the attributes createThread filled in, so they can
  // still be read after the thread has ended.
  void* stack = nullptr;
  std::size_t size = 0;
  int result = pthread_attr_getstack(&attributes, &stack, &size);
  if (result != 0) reportInternalError("Error when searching for listener stack: %d", result);
  threadLive = false;
  if (munmap(stack, size) != 0) reportInternalError("Error when unmapping listener stack: %d", errno);
}

// The datagram makes the socket readable, ppoll returns, and the loop tests the state before
// reading. So state must be TERMINATING before this is called, or the byte is simply received and
// thrown away.
void Listener::wakeFromWait() {
  // A datagram of one byte to the channel's own socket ends the wait without any signal;
  // the thread leaves it unread (a listener started later discards it). A full queue
  // ends the wait as well.
  const char wake = 0;
  if (channel != nullptr && channel->ctrlFD >= 0) {
    ssize_t sent;
    do {
      sent = sendto(channel->ctrlFD, &wake, sizeof wake, MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&channel->myAddress), JX_SOCKET_ADDRESS_LENGTH);
    } while (sent < 0 && errno == EINTR);
    // A full queue also counts as success: the socket already has something to read, so ppoll
    // returns anyway.
    if (sent == sizeof wake || errno == EAGAIN || errno == EWOULDBLOCK) return;
  }
  // No socket to write to: only the wake-up signal gets through the wait.
  if (listenerThreadId > 0) tkillThread(listenerThreadId, INTERP_ONLY_SIGNAL);
}

void Listener::forgetThread() {
  // The thread, its context and its wake-up target belong to the parent process; only
  // the copy of its stack is ours to give back.
  exited = false;
  // Signals to the listener are sent only to an ID above 0, so -1 keeps this process from
  // signalling a thread it does not have.
  listenerThreadId = -1;
  if (context != nullptr && context->isListenerThread) context = nullptr;
  threadLive = false;
}

// Copies everything the caller's msghdr points to that is kept, since those buffers may be gone
// when the thread retries the send. The parts are joined in order: parts of 64 and 100 bytes give
// a payload of 164, with the second copied to offset 64.
void Listener::queueMessageForLaterSending(const msghdr* message) {
  std::size_t payload = 0;
  for (std::size_t i = 0; i < message->msg_iovlen; ++i) payload += message->msg_iov[i].iov_len;
  // calloc zeroes the header, so a message without an address or control data keeps null pointers
  // and zero lengths there.
  FlattenedMessage* flat = static_cast<FlattenedMessage*>(std::calloc(1, sizeof(FlattenedMessage) + payload));
  if (flat == nullptr) reportInternalError("Failed to allocate memory");
  std::size_t offset = 0;
  for (std::size_t i = 0; i < message->msg_iovlen; ++i) {
    std::memcpy(flat->data + offset, message->msg_iov[i].iov_base, message->msg_iov[i].iov_len);
    offset += message->msg_iov[i].iov_len;
  }
  flat->vector.iov_base = flat->data;
  flat->vector.iov_len = payload;
  flat->header.msg_iov = &flat->vector;
  flat->header.msg_iovlen = 1;
  if (message->msg_name != nullptr) {
    std::size_t length = message->msg_namelen < sizeof flat->address ? message->msg_namelen : sizeof flat->address;
    std::memcpy(&flat->address, message->msg_name, length);
    flat->header.msg_name = &flat->address;
    flat->header.msg_namelen = message->msg_namelen;
  }
  if (message->msg_control != nullptr && message->msg_controllen <= sizeof flat->control) {
    std::memcpy(flat->control, message->msg_control, message->msg_controllen);
    flat->header.msg_control = flat->control;
    flat->header.msg_controllen = message->msg_controllen;
  }
  flat->header.msg_flags = message->msg_flags;
  {
    StateLockHold hold(&pendingLock);
    // Added at the end, behind older messages, which retryPendingSends goes through from the
    // front.
    pendingSends.push_back(&flat->header);
  }
  // A listener waiting without a time limit must learn that it has sends to retry.
  if (listenerThreadId > 0 && listenerThreadId != getThreadId()) tkillThread(listenerThreadId, INTERP_ONLY_SIGNAL);
}

std::size_t Listener::pendingSendCount() {
  StateLockHold hold(&pendingLock);
  return pendingSends.size();
}

// Read without a lock, unlike pendingSendCount, so the count is dependable only while the listener
// thread is not changing the map.
std::size_t Listener::partialMessageCount() { return splitMessages.size(); }

CommonListener::ReceiveMessageError Listener::readDataFromFD(int fd, ReceivedMessage* message) {
  ReceiveMessageError result = CommonListener::readDataFromFD(fd, message);
  if (result == RECEIVE_OK) return result;
  // A read that fails because the channel is being closed is expected, so the thread ends quietly
  // here instead of reporting an error.
  if (channel != nullptr && channel->closing) {
    debugPrint("VXC-LT: readDataFromFD: isExiting\n");
    pthread_exit(nullptr);
  }
  switch (result) {
    case RECEIVE_WRONG_LENGTH:
      reportInternalError("expected size: %d; sizeof(JxCommHeader): %d", static_cast<int>(message->size),
                          static_cast<int>(JX_HEADER_SIZE));
      break;
    case RECEIVE_NO_CREDENTIALS:
      reportInternalError("readDataFromFD no credentials found");
      break;
    default:
      reportInternalError("recvmsg problem; errno->%d", errno);
      break;
  }
  return result;
}

void* Listener::threadBody(void* self) {
  static_cast<Listener*>(self)->run();
  return nullptr;
}

// Signals are blocked before exited is set; stop(true) reads that flag to learn that run reached
// its end and the thread can be joined.
void Listener::leave() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  exited = true;
}

void Listener::run() {
  // Never cancelled: stop asks the thread to end (see there).
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  listenerThreadId = getThreadId();
  debugPrint("VXC-LT: Thread running tid=%d\n", listenerThreadId);

  // A context of its own, set up as a subject thread's is, so that a packet handler finds a
  // descriptor table and a ptrace state in it.
  ThreadContext* own = new ThreadContext();
  own->initialise();
  own->threadId = static_cast<std::uint32_t>(listenerThreadId);
  own->serverChannel = channel;
  own->isListenerThread = 1;
  own->allocateAndUseAlternateTargetSignalStack();
  CommonThreadManager::recordCallingThreadsContext(own);
  daemonClientLinks.recordListener(static_cast<std::uint32_t>(listenerThreadId), own);

  // Signals stay blocked outside ppoll. A wake-up sent after the loop has tested the state
  // therefore stays pending and interrupts the next ppoll at once, instead of being lost before
  // the wait begins.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // Only the wake-up signal ends the wait.
  sigset_t waitMask;
  sigfillset(&waitMask);
  sigdelset(&waitMask, INTERP_ONLY_SIGNAL);

  {
    StateLockHold hold(&stateLock);
    // From here the context is the listener's own, and the destructor deletes it.
    context = own;
    // Only CREATED is replaced, so a suspension or termination asked for earlier is kept.
    if (state == CREATED) state = RUNNING;
    pthread_cond_broadcast(&stateCondition);
    while (!startGateOpen && state != TERMINATING) pthread_cond_wait(&stateCondition, &stateLock);
  }

  for (;;) {
    {
      // Suspended: nothing is read or sent until resume (the socket may be moving).
      StateLockHold hold(&stateLock);
      while (state == SUSPENDED) pthread_cond_wait(&stateCondition, &stateLock);
      if (state == TERMINATING) break;
    }
    // With sends queued, the limit given to processTimeoutEvents becomes 1000, so the loop comes
    // round to try them again even if nothing arrives.
    if (pendingSendCount() != 0) {
      pollTimeout = 1000;
      retryPendingSends();
    }
    std::int64_t milliseconds = channel->processTimeoutEvents(pollTimeout);
    // A negative result means no time limit; 1048576 seconds, about twelve days, stands in for it.
    waitTime = milliseconds < 0 ? timespec{1048576, 0} : waitTimeOf(milliseconds);
    // A message left incomplete is dropped after its idle time, whether or not anything
    // comes meanwhile.
    const std::int64_t untilIdle = dropIdlePartials();
    // The shorter wait wins: with 60000 from the channel and 12000 until a partial message goes
    // stale, the thread waits for 12000.
    if (untilIdle >= 0 && (milliseconds < 0 || untilIdle < milliseconds)) waitTime = waitTimeOf(untilIdle);
    // stop may have zeroed waitTime just before the lines above overwrote it, so the state is
    // tested once more to keep the thread from settling into a long wait.
    if (state == TERMINATING) waitTime = timespec{0, 0};

    pollfd watched{channel->ctrlFD, POLLIN, 0};
    int result = daemonClientLinks.ppollCall(&watched, 1, &waitTime, &waitMask);
    // Saved at once, because later calls may change errno.
    int error = errno;
    if (result < 0) {
      // The wake-up signal arrives here as EINTR. Starting the loop again is what makes the thread
      // notice a new state or newly queued sends.
      if (error == EAGAIN || error == EINTR) continue;
      reportInternalError("unknown error from poll - %d", error);
    }
    if (result == 0) continue;

    if ((watched.revents & POLLIN) != 0) {
      sigset_t saved;
      pthread_sigmask(SIG_BLOCK, &listenerSignalSet, &saved);
      bool terminating = false;
      {
        // The state may have changed during the wait, so it is tested again before reading. The
        // lock stays held through receiveOne, handlers included; this is what suspend relies on.
        StateLockHold hold(&stateLock);
        while (state == SUSPENDED) pthread_cond_wait(&stateCondition, &stateLock);
        if (state == TERMINATING) {
          debugPrint("VXC-LT: ListenerTerminate set. Exiting\n");
          terminating = true;
        } else {
          receiveOne();
        }
      }
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
      if (terminating) break;
    } else if ((watched.revents & POLLNVAL) != 0) {
      debugPrint("VXC-LT: poll says the socket is not open\n");
      if (state == TERMINATING) break;
      sched_yield();
    } else {
      debugPrint("VXC-LT: poll error or hang-up\n");
    }
  }
  leave();
}

// Takes one datagram off the socket in every case. One too short for a header, such as the single
// byte from wakeFromWait, must be consumed too, or ppoll would report it again at once.
void Listener::receiveOne() {
  int fd = channel->ctrlFD;
  int size = channel->pendingDatagramSize();
  if (size >= static_cast<int>(JX_HEADER_SIZE)) {
    ReceivedMessage* message = ReceivedMessage::tryCreate(static_cast<std::uint32_t>(size));
    if (message != nullptr) {
      readDataFromFD(fd, message);
      routeIncomingData(message);
      return;
    }
    reportLogRecord("No room for a message of %d bytes; discarded", size);
  }
  // Consumed and discarded; descriptors passed with it are closed.
  ReceivedMessage shortMessage(10);
  // Calls the base reader directly, because the override treats a wrong length as an internal
  // error, and a wrong length is expected here. Only a failed receive counts.
  if (CommonListener::readDataFromFD(fd, &shortMessage) == RECEIVE_FAILED) {
    if (channel->closing) pthread_exit(nullptr);
    reportInternalError("recvmsg problem; errno->%d", errno);
  }
  debugPrint("VXC-LT: Discarded a message of %d bytes\n", size);
}

// The queue is swapped out so that pendingLock is free during the sends and other threads can go
// on queueing.
void Listener::retryPendingSends() {
  std::vector<msghdr*> pending;
  {
    StateLockHold hold(&pendingLock);
    pending.swap(pendingSends);
  }
  std::vector<msghdr*> kept;
  for (msghdr* message : pending) {
    SendStatus status = channel->sendFlattened(message, MSG_DONTWAIT, false);
    // A receiver that is gone will not come back for this message.
    if (status == SEND_SENT || status == SEND_NO_RECEIVER) {
      std::free(message);
    } else {
      kept.push_back(message);
    }
  }
  StateLockHold hold(&pendingLock);
  // Kept messages go back in front of those queued meanwhile: if A and B were tried, B was kept
  // and C arrived, the queue becomes B, C.
  pendingSends.insert(pendingSends.begin(), kept.begin(), kept.end());
}

void Listener::discard(ReceivedMessage* message) {
  message->closeDescriptor();
  delete message;
}

// Owns the message from entry, and each path must discard it, pass it on or store it as a reply.
// The order of the tests matters: the sender is checked before anything is acted on, and pieces
// are set aside before their type or request ID is used.
void Listener::routeIncomingData(ReceivedMessage* message) {
  JxCommHeader* header = message->header;
  std::uint32_t service = header->service;
  std::int32_t type = header->type;

  // Only the daemon may send anything but the messages between translator processes.
  if (service != SERVICE_PEER_DATA && service != SERVICE_POKE && !channel->isFromDaemon(message)) {
    reportLogRecord("Ignored a message not from the daemon: service %u, type %d, sender pid %d, uid %u", service, type,
                    message->credentials.pid, message->credentials.uid);
    discard(message);
    return;
  }

  if (header->pieceCount >= 2) {
    queueSplitPacket(message);
    return;
  }

  // Positive odd types are requests or notices and end in this block, while even or negative ones
  // go on to the reply handling: type 3 stops here, type 4 does not.
  if (type > 0 && (type & 1) != 0) {
    switch (service) {
      case SERVICE_PEER_DATA: {
        pid_t destination = static_cast<pid_t>(header->getU32(JX_ARGUMENT_WORD0));
        if (destination != channel->myPid) {
          reportLogRecord(
              "Incoming packet requestID = %d, from pid %d, should have gone to pid %d, arrived at pid %d\n",
              static_cast<int>(header->requestID), message->credentials.pid, destination,
              static_cast<int>(channel->myPid));
          reportLogRecord("We should never get packets arriving in the wrong process.\n");
          break;
        }
        // Read as unsigned, so one comparison also rejects a negative ID: -1 becomes 4294967295.
        std::uint32_t handlerId = header->getU32(JX_ARGUMENT_WORD1);
        if (handlerId >= HANDLER_SLOTS) {
          reportLogRecord("illegal handlerID in incoming packet. ignored");
        } else if (handlers[handlerId] == nullptr) {
          reportLogRecord("handlerID (%d) in packet doesn't have a handler registered", static_cast<int>(handlerId));
        } else {
          // The message is discarded after the switch, so a handler must neither delete it nor
          // keep a pointer to it.
          handlers[handlerId]->handlePacket(context, message);
        }
        break;
      }
      case SERVICE_POKE:
        break;
      case SERVICE_CPU_LOAD_MONITOR:
        if (type == QSMSG_ALERT_HIGH_CPU_LOAD) {
          daemonClientLinks.notifyOfHighLoadAlert();
        } else if (type == QSMSG_DISABLE_AFFINITY_MODE_R) {
          daemonClientLinks.notifyOfDisableAffinityModeRequest();
        } else {
          reportLogRecord("invalid CPUMON message %d", type);
        }
        break;
      default:
        reportLogRecord("ignored message %d %d", static_cast<int>(service), type);
        break;
    }
    discard(message);
    return;
  }

  if (service == DAEMON_EXEC_DATA) {
    debugPrint("VXC-LT: ignoring DAEMON_EXEC_DATA\n");
    discard(message);
    return;
  }
  // The end of a process concerns two tables: the requests waiting for its reply, and the messages
  // it had only partly sent.
  if (service == SERVICE_PROCESS_MONITOR) {
    JxdRequestManager::processDeparted(context, header->getI32(JX_ARGUMENT_WORD0));
    dropPartialsOf(header->getI32(JX_ARGUMENT_WORD0));
    discard(message);
    return;
  }
  if (header->requestID == 0) {
    reportLogRecord("Error no requestID in received message: %d %d", static_cast<int>(service), type);
    discard(message);
    return;
  }
  // A holder comes back with its lock taken, so each path below has to release it.
  JxdRequestHolder* holder = JxdRequestManager::findRequest(context, header->requestID);
  if (holder == nullptr) {
    message->closeDescriptor();
    reportLogRecord("Ignoring requestID %d (not found in manager)", static_cast<int>(header->requestID));
    delete message;
    return;
  }
  // Request IDs are matched first and the sender second, so a process that was not asked cannot
  // complete someone else's request.
  if (service == SERVICE_PEER_DATA && message->credentials.pid != holder->pid) {
    reportLogRecord("Reply from different pid %d (expected %d) is ignored. [s=%d, id=%d, hid=%d]",
                    message->credentials.pid, static_cast<int>(holder->pid), static_cast<int>(service),
                    static_cast<int>(header->requestID), static_cast<int>(header->getU32(JX_ARGUMENT_WORD1)));
    releaseStaticLockNoContext(&holder->lock);
    discard(message);
    return;
  }
  debugPrint("VXC-LT: incoming (%d) reply to requestID %d\n", type, static_cast<int>(header->requestID));
  // The first outcome stands. If a reply or the process's end is already recorded, a later reply
  // is discarded, since the requester may be using the first.
  if (!holder->replied) {
    holder->reply = message;
    holder->replied = true;
    // The requester wakes, but cannot return from its wait until the lock is released below; by
    // then both fields are set.
    holder->condition.broadcast();
  } else {
    discard(message);
  }
  releaseStaticLockNoContext(&holder->lock);
}

// Compares the fields in order, so pieces belong together only if all four are equal. Two senders
// using the same request ID keep separate messages.
bool Listener::PartialKey::operator<(const PartialKey& other) const {
  return std::tie(pid, stampSeconds, stampNanoseconds, requestID) <
         std::tie(other.pid, other.stampSeconds, other.stampNanoseconds, other.requestID);
}

// The entry is erased last because the lines before still read through the iterator. Callers that
// walk the map pass found++, so their own iterator has already moved on.
void Listener::dropPartial(PartialMap::iterator found) {
  discard(found->second->message);
  delete found->second;
  splitMessages.erase(found);
}

// With a limit of 30000 ms, a message idle for 30000 is dropped, and one idle for 12000 leaves
// 18000. The smallest remainder is returned, and run uses it to shorten its wait.
std::int64_t Listener::dropIdlePartials() {
  if (splitMessages.empty()) return -1;
  const std::int64_t now = daemonClientLinks.monotonicMs();
  std::int64_t next = -1;
  for (auto found = splitMessages.begin(); found != splitMessages.end();) {
    const std::int64_t idle = now - found->second->lastPieceMs;
    if (idle >= PARTIAL_IDLE_MS) {
      reportLogRecord("Dropped an incomplete message from pid %d (request %llu): no piece for %lld ms",
                      static_cast<int>(found->first.pid), static_cast<unsigned long long>(found->first.requestID),
                      static_cast<long long>(idle));
      dropPartial(found++);
      continue;
    }
    // A clock reading earlier than the last piece counts as no idle time, so the remainder never
    // exceeds PARTIAL_IDLE_MS.
    const std::int64_t remaining = PARTIAL_IDLE_MS - (idle < 0 ? 0 : idle);
    if (next < 0 || remaining < next) next = remaining;
    ++found;
  }
  return next;
}

void Listener::dropPartialsOf(pid_t sender) {
  for (auto found = splitMessages.begin(); found != splitMessages.end();) {
    if (found->first.pid != sender) {
      ++found;
      continue;
    }
    reportLogRecord("Dropped an incomplete message from pid %d (request %llu): the sender has ended",
                    static_cast<int>(sender), static_cast<unsigned long long>(found->first.requestID));
    dropPartial(found++);
  }
}

// The first piece to arrive, whichever part it carries, creates the entry from the total length it
// announces; later ones are placed into that buffer. The piece itself is discarded on every path.
void Listener::queueSplitPacket(ReceivedMessage* piece) {
  JxCommHeader* header = piece->header;
  const pid_t sender = static_cast<pid_t>(piece->credentials.pid);
  const PartialKey key{sender, header->stampSeconds, header->stampNanoseconds, header->requestID};
  PartialMap::iterator found = splitMessages.find(key);
  const bool first = found == splitMessages.end();
  if (first) {
    const std::uint32_t total = header->totalLength;
    // The length comes from the sender, so it is checked before memory is allocated for it.
    if (total < JX_HEADER_SIZE || total > LARGEST_PIECED_MESSAGE) {
      reportLogRecord("Dropped a message piece from pid %d announcing %u bytes, more than any message",
                      static_cast<int>(sender), total);
      discard(piece);
      return;
    }
    ReceivedMessage* whole = ReceivedMessage::tryCreate(total);
    if (whole == nullptr) {
      reportLogRecord("No room for the %u bytes a message piece from pid %d announces; dropped", total,
                      static_cast<int>(sender));
      discard(piece);
      return;
    }
    // No descriptor belongs to the message yet, so dropping it unfinished must not close one.
    whole->header->descriptor = -1;
    // The rebuilt message goes through routeIncomingData again, which checks the sender, so it
    // needs the credentials and address of the piece that started it.
    whole->credentials = piece->credentials;
    whole->senderAddress = piece->senderAddress;
    whole->senderAddressLength = piece->senderAddressLength;
    PartialMessage* entry = new (std::nothrow) PartialMessage{whole, PiecesHeld(), daemonClientLinks.monotonicMs()};
    if (entry == nullptr) reportInternalError("Failed to allocate memory");
    found = splitMessages.emplace(key, entry).first;
  }
  PartialMessage* entry = found->second;
  const PiecePlacement placement =
      placeMessagePiece(entry->message->buffer, entry->message->size, &entry->pieces, piece->buffer, piece->size);
  // A descriptor number from a piece's header means nothing in the whole message.
  if (entry->pieces.held != 0) entry->message->header->descriptor = -1;
  // This returns before lastPieceMs is renewed, so repeated or misplaced pieces cannot keep an
  // unfinished message past its idle limit.
  if (placement == PIECE_DROPPED || placement == PIECE_REPEATED) {
    reportLogRecord("Dropped a message piece from pid %d (request %llu, offset %u): %s", static_cast<int>(sender),
                    static_cast<unsigned long long>(key.requestID), static_cast<unsigned>(header->pieceOffset),
                    placement == PIECE_DROPPED ? "outside its message" : "its bytes came before");
    discard(piece);
    // A message whose first piece is refused is not kept.
    if (first) dropPartial(found);
    return;
  }
  entry->lastPieceMs = daemonClientLinks.monotonicMs();
  // From here on header must not be used, since its piece is gone; sender and key are copies and
  // remain valid.
  discard(piece);
  // The pieces of a message stop when its sender ends: the daemon reports that end.
  if (first && channel != nullptr && sender != channel->myPid) channel->watchProcess(sender);
  if (placement != PIECE_COMPLETED) return;
  // Taken out of the map before routing, so that no later drop can free a message
  // routeIncomingData now owns. The entry pointer was fetched earlier because erase invalidates
  // the iterator.
  splitMessages.erase(found);
  ReceivedMessage* whole = entry->message;
  delete entry;
  routeIncomingData(whole);
}
